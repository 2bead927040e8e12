// Shared set-up of the cross-promotion tests: the real engine run headless, a real
// store in memory, a cache folder of its own in a temporary folder, and the local
// feed server on 127.0.0.1 serving feeds and banners built in the test.
#pragma once

#include "crosspromo/CPX_Handler.h"
#include "crosspromo/CPX_Manager.h"
#include "crosspromo/JarLoader.h"
#include "crosspromo/register.h"
#include "feed_server.h"
#include "platform/core/log.h"
#include "platform/core/settings.h"
#include "platform/device/device.h"
#include "platform/net/net.h"
#include "platform/render/render.h"
#include "platform/scene/scene.h"
#include "platform/storage/prefs.h"
#include "platform/ui/ui.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stb_image_write.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace cpxtest {

namespace fs = std::filesystem;
using platform::GameObject;

struct Slot {
    std::string slotid, adurl, imgurl;
};

inline std::string feed(const std::vector<Slot>& slots) {
    nlohmann::json doc;
    doc["slots"] = nlohmann::json::array();
    for (const Slot& s : slots) doc["slots"].push_back({{"slotid", s.slotid}, {"adurl", s.adurl}, {"imgurl", s.imgurl}});
    return doc.dump();
}

// A small PNG of one colour.
inline std::string png(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 4);
    for (size_t i = 0; i < px.size(); i += 4) px[i] = r, px[i + 1] = g, px[i + 2] = b, px[i + 3] = 255;
    std::string out;
    stbi_write_png_to_func([](void* ctx, void* data, int size) { static_cast<std::string*>(ctx)->append(static_cast<char*>(data), size_t(size)); },
                           &out, w, h, 4, px.data(), w * 4);
    return out;
}

class CpxTest : public ::testing::Test {
protected:
    void SetUp() override {
        static const bool registered = [] {
            platform::registerSceneComponents();
            platform::registerUiComponents();
            crosspromo::registerCrossPromoComponents();
            return true;
        }();
        (void)registered;
        std::random_device rd;
        dir = fs::temp_directory_path() / ("kb_cpx_" + std::to_string(rd()) + std::to_string(rd()));
        cache = dir / "banners";
        fs::create_directories(dir);
        platform::settings::clear();
        platform::settings::setString("crossPromo.cacheDir", cache.string());
        platform::settings::setString("bundleId", "com.kerbside.drive");
        platform::prefs::openInMemory();
        platform::device::clearLastOpenedURL();
        platform::Time::setTimeScale(1);
        ASSERT_TRUE(server.start());
        engine = std::make_unique<platform::Engine>();
    }
    void TearDown() override {
        engine.reset();
        platform::net::waitAll(5);
        server.stop();
        platform::prefs::close();
        platform::settings::clear();
        platform::Time::setTimeScale(1);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // Serves a banner image under /img/<name>.png.
    std::string image(const std::string& name, uint8_t shade = 200) {
        server.respond("/img/" + name + ".png", 200, png(8, 4, shade, uint8_t(255 - shade), 90), "image/png");
        return server.url("/img/" + name + ".png");
    }

    // A manager on its own object, fields set before its creation call.
    CPX_Manager* manager(const std::string& url, const std::function<void(CPX_Manager&)>& setup = {}) {
        GameObject* g = GameObject::create("CPX");
        g->setActive(false);
        auto* m = g->addComponent<CPX_Manager>();
        m->CPX_AdURL = url;
        if (setup) setup(*m);
        g->setActive(true);
        return m;
    }

    // Runs frames (with a short real pause, so the server answers) until pred or the frame cap.
    bool runUntil(const std::function<bool()>& pred, int maxFrames = 600) {
        for (int i = 0; i < maxFrames; ++i) {
            if (pred()) return true;
            engine->frame(1.0f / 60);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return pred();
    }
    bool bothReady(CPX_Manager* m) {
        return runUntil([m] { return m->Main_CPXReady() && m->Backscreen_CPXReady(); });
    }
    // Waits until no fetch is running and a few frames have passed (for lists that must stay not ready).
    void settle(double seconds = 10) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (platform::net::inFlight() > 0 && std::chrono::steady_clock::now() < end) {
            engine->frame(1.0f / 60);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        engine->runFrames(5, 1.0f / 60);
    }
    // What the cache folder holds, its marker left out.
    std::vector<std::string> cacheFiles() const {
        std::vector<std::string> out;
        std::error_code ec;
        if (!fs::exists(cache, ec)) return out;
        for (const auto& e : fs::recursive_directory_iterator(cache, ec))
            if (e.path().filename() != "CACHEDIR.TAG") out.push_back(fs::relative(e.path(), cache).string());
        return out;
    }
    // Files anywhere under the test folder that are not in the cache folder.
    std::vector<std::string> strayFiles() const {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(dir, ec)) {
            auto rel = fs::relative(e.path(), dir).string();
            if (rel != "banners" && rel.rfind("banners/", 0) != 0) out.push_back(rel);
        }
        return out;
    }

    fs::path dir, cache;
    tools::feed::FeedServer server;
    std::unique_ptr<platform::Engine> engine;
};

}  // namespace cpxtest
