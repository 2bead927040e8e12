// Cross-promotion figures:
//   BM_ParseFeed200         parsing and checking a 200-slot feed (and the main list's reversal)
//   BM_SelectMain200        one main selection over that feed (a reset: images in memory)
//   BM_FirstBanner/file     menu opens -> first banner on screen, the shipped file:// feed
//   BM_FirstBanner/server   the same from the local feed server on 127.0.0.1
//   BM_FrameWhileFetching   frame times while fetches run against a server that answers slowly
//   BM_BannerHitch/side     eight banners of side x side pixels (PNGs of one colour, a few
//                           dozen KB each) downloaded into eight slots: the longest frame
//                           while they load, and the banner textures' bytes once shown
//   BM_BombRefused          decodeImage on a 1 x 1 PNG whose 1 MB of pixel data inflates to 1 GB
// Frames run back to back with the game's frame delta; the counters are wall-clock figures.
#include "crosspromo/CPX_Handler.h"
#include "crosspromo/CPX_Manager.h"
#include "crosspromo/register.h"
#include "feed_server.h"
#include "platform/core/log.h"
#include "platform/core/settings.h"
#include "platform/net/net.h"
#include "platform/render/render.h"
#include "platform/storage/prefs.h"
#include "platform/ui/ui.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <stb_image_write.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace platform;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::string png(int w, int h) {
    // Every byte is 180, alpha included, so the picture is one flat, partly transparent grey. The
    // 64 x 16 banner below takes 64 * 16 * 4 = 4096 bytes here, before encoding.
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 4, 180);
    std::string out;
    // stb takes a plain function pointer, so the lambda captures nothing and the output string
    // travels through the context argument.
    stbi_write_png_to_func([](void* c, void* d, int n) { static_cast<std::string*>(c)->append(static_cast<char*>(d), size_t(n)); },
                           &out, w, h, 4, px.data(), w * 4);
    return out;
}

// 200 slots: 9 screens from 9 down to 1, about 22 slots each, all pointing at one image.
std::string feed200(const std::string& image) {
    nlohmann::json doc;
    doc["slots"] = nlohmann::json::array();
    for (int i = 0; i < 200; ++i) {
        // Integer division steps the screen down: i = 22 gives 198 / 200 = 0, so 9; i = 23 gives
        // 207 / 200 = 1, so 8; i = 199 gives 1791 / 200 = 8, so 1.
        int screen = 9 - i * 9 / 200;
        // The letter wraps after 26 slots, but a screen holds at most 23 in a row, so no id
        // repeats: i = 25 is S8z and i = 26 is S8a. The cast matters, as 'a' + i % 26 is an int.
        doc["slots"].push_back({{"slotid", "S" + std::to_string(screen) + char('a' + i % 26)},
                                {"adurl", "https://play.example.com/store/apps/details?id=com.game" + std::to_string(i)},
                                {"imgurl", image}});
    }
    return doc.dump();
}

// Process-wide state for one benchmark: settings, preferences and a scratch directory named after
// the process id. Declare it before the server and the engine, so that it is destroyed after them
// and the directory outlives both.
struct World {
    fs::path dir = fs::temp_directory_path() / ("kb_cpx_bench_" + std::to_string(::getpid()));
    World() {
        // The registrations are process-wide while a World is built for several benchmarks, so a
        // static initialiser runs them on the first construction only.
        static const bool once = [] {
            registerSceneComponents();
            registerUiComponents();
            crosspromo::registerCrossPromoComponents();
            log::setStderr(false);
            return true;
        }();
        (void)once;
        fs::remove_all(dir);
        fs::create_directories(dir);
        settings::clear();
        settings::setString("crossPromo.cacheDir", (dir / "banners").string());
        settings::setString("bundleId", "com.kerbside.drive");
        prefs::openInMemory();
    }
    ~World() {
        // Fetches still running get time to finish before the preferences close and the directory
        // they may write to is deleted.
        net::waitAll(5);
        prefs::close();
        fs::remove_all(dir);
    }
};

CPX_Manager* makeManager(const std::string& url, bool isAd) {
    GameObject* g = GameObject::create("CPX");
    // The object stays inactive until the URL and the five flags are set, so whatever activation
    // starts already finds them in place.
    g->setActive(false);
    auto* m = g->addComponent<CPX_Manager>();
    m->CPX_AdURL = url;
    m->isAd1 = m->isAd2 = m->isAd3 = m->isAd4 = m->isAd5 = isAd;
    g->setActive(true);
    return m;
}

CPX_Handler* makeSlot() {
    GameObject* g = GameObject::create("Slot");
    g->setActive(false);
    g->addComponent<Image>();
    g->addComponent<CPX_Handler>()->bannerID = 1;
    g->setActive(true);
    return g->getComponent<CPX_Handler>();
}

void BM_ParseFeed200(benchmark::State& state) {
    const std::string body = feed200("https://cdn.example.com/b/banner.png?7");
    for (auto _ : state) {
        std::vector<CPX_Slot> doc;
        std::string why;
        bool ok = CPX_ParseFeed(body, doc, why);
        std::reverse(doc.begin(), doc.end());
        benchmark::DoNotOptimize(ok);
    }
    state.counters["bytes"] = double(body.size());
}
BENCHMARK(BM_ParseFeed200)->Unit(benchmark::kMicrosecond);

void BM_SelectMain200(benchmark::State& state) {
    World w;
    fs::create_directories(w.dir / "feed");
    // Both streams are temporaries that close at the end of their statement, so the image and the
    // feed are complete on disk before the manager is created.
    std::ofstream(w.dir / "feed" / "b.png", std::ios::binary) << png(64, 16);
    std::ofstream(w.dir / "feed" / "1.json") << feed200("b.png?7");
    Engine engine;
    CPX_Manager* m = makeManager("file://" + (w.dir / "feed" / "1.json").string(), true);
    // Warm-up outside the timed loop: the first load may take up to 600 frames, 10 s of game time,
    // and ends as soon as the main list is ready.
    for (int i = 0; i < 600 && !m->Main_CPXReady(); ++i) engine.frame(1.0f / 60);
    for (auto _ : state) {
        m->ResetMainBanners();   // the selection runs at once; readiness comes at the frame's end
        state.PauseTiming();
        engine.frame(1.0f / 60);
        state.ResumeTiming();
    }
    state.counters["banners"] = double(m->Main_BannerURLs.size());
}
BENCHMARK(BM_SelectMain200)->Unit(benchmark::kMicrosecond);

void BM_FirstBanner(benchmark::State& state) {
    const bool fromServer = state.range(0) == 1;
    World w;
    tools::feed::FeedServer server(std::string(KB_ASSETS_DIR) + "/crosspromo");
    // The server object exists in both variants but starts only for argument 1; the file variant
    // reads the same assets directly.
    if (fromServer && !server.start()) {
        state.SkipWithError("cannot start the feed server");
        return;
    }
    const std::string url = fromServer ? server.url("/ad/1.json") : "file://" + std::string(KB_ASSETS_DIR) + "/crosspromo/ad/1.json";
    double sumReady = 0, sumShown = 0, sumAfter = 0, worstAfter = 0, frames = 0;
    int runs = 0;
    for (auto _ : state) {
        fs::remove_all(w.dir / "banners");   // a first start: nothing cached on disk
        Engine engine;
        // The clock starts after the cache is wiped and the engine built, so the ms_ counters
        // leave both out. The time the library itself reports for an iteration still includes
        // them.
        const auto t0 = Clock::now();
        CPX_Handler* slot = makeSlot();
        CPX_Manager* m = makeManager(url, true);
        // A zero time point means "not seen yet"; the loop relies on it to record only the first
        // frame at which the main list is ready.
        Clock::time_point ready{}, shown{};
        int n = 0;
        for (; n < 2000 && !slot->hasTexture(); ++n) {
            engine.frame(1.0f / 60);
            if (m->Main_CPXReady() && ready == Clock::time_point{}) ready = Clock::now();
            // The pause gives the fetch threads room while nothing is ready, and stretches the
            // 2000-frame cap to at least 0.4 s of waiting. Once the list is ready, frames run
            // without it, so ms_ready_to_shown holds no sleep.
            if (!m->Main_CPXReady()) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        shown = Clock::now();
        // Without this, a run that never saw readiness would subtract the zero time point and
        // swamp the sums; now it adds 0 to the ready-to-shown figure.
        if (ready == Clock::time_point{}) ready = shown;
        sumReady += ms(ready - t0);
        sumShown += ms(shown - t0);
        sumAfter += ms(shown - ready);
        worstAfter = std::max(worstAfter, ms(shown - ready));
        frames += n;
        ++runs;
    }
    state.counters["ms_to_ready"] = sumReady / runs;
    state.counters["ms_to_shown"] = sumShown / runs;
    state.counters["ms_ready_to_shown"] = sumAfter / runs;
    state.counters["ms_ready_to_shown_worst"] = worstAfter;
    state.counters["frames_to_shown"] = frames / runs;
}
BENCHMARK(BM_FirstBanner)->Arg(0)->Arg(1)->ArgName("server")->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_FrameWhileFetching(benchmark::State& state) {
    World w;
    tools::feed::FeedServer server(std::string(KB_ASSETS_DIR) + "/crosspromo");
    if (!server.start()) {
        state.SkipWithError("cannot start the feed server");
        return;
    }
    server.setDelayMs(400);   // every answer waits 400 ms: the fetches stay in flight for many frames
    double worst = 0, sum = 0;
    int n = 0, inFlightFrames = 0;
    for (auto _ : state) {
        fs::remove_all(w.dir / "banners");
        Engine engine;
        makeSlot();
        CPX_Manager* m = makeManager(server.url("/ad/1.json"), true);
        // Waits for both the main and the back-screen lists. With the 16 ms sleep, the 600-frame
        // cap allows at least 9.6 s.
        for (int i = 0; i < 600 && !(m->Main_CPXReady() && m->Backscreen_CPXReady()); ++i) {
            const auto t = Clock::now();
            engine.frame(1.0f / 60);
            const double d = ms(Clock::now() - t);
            // Asked after the frame, so a frame counts only if a fetch is still open at its end.
            // Idle frames would otherwise pull the mean down. The sleep below lies outside the
            // measured span.
            if (net::inFlight() > 0) {
                worst = std::max(worst, d);
                sum += d;
                ++inFlightFrames;
            }
            ++n;
            std::this_thread::sleep_for(std::chrono::milliseconds(16));   // a 60 Hz cadence
        }
    }
    state.counters["frames_in_flight"] = inFlightFrames;
    // With no frame counted the mean is reported as 0 instead of dividing by zero.
    state.counters["frame_ms_mean"] = inFlightFrames ? sum / inFlightFrames : 0;
    state.counters["frame_ms_worst"] = worst;
    state.counters["budget_ms"] = 1000.0 / 60;
}
BENCHMARK(BM_FrameWhileFetching)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_BannerHitch(benchmark::State& state) {
    const int side = int(state.range(0));
    World w;
    tools::feed::FeedServer server;
    if (!server.start()) {
        state.SkipWithError("cannot start the feed server");
        return;
    }
    const std::string body = png(side, side);
    nlohmann::json doc;
    doc["slots"] = nlohmann::json::array();
    for (int screen = 8; screen >= 1; --screen) {
        const std::string path = "/img/banner" + std::to_string(screen) + ".png";
        server.respond(path, 200, body, "image/png");
        doc["slots"].push_back({{"slotid", "S" + std::to_string(screen) + "a"},
                                {"adurl", "https://play.example.com/store/apps/details?id=com.game" + std::to_string(screen)},
                                {"imgurl", server.url(path)}});
    }
    server.respond("/ad/1.json", 200, doc.dump());
    double worst = 0, over = 0, sum = 0, bytes = 0, shown = 0;
    int frames = 0, runs = 0;
    for (auto _ : state) {
        fs::remove_all(w.dir / "banners");   // a first start: every banner is downloaded
        Engine engine;
        std::vector<CPX_Handler*> slots;
        for (int i = 1; i <= 8; ++i) {
            CPX_Handler* h = makeSlot();
            h->bannerID = i;
            slots.push_back(h);
        }
        CPX_Manager* m = makeManager(server.url("/ad/1.json"), false);
        m->Backscreen_AdLimit = 0;
        auto allShown = [&] {
            return m->Main_CPXReady() && std::all_of(slots.begin(), slots.end(), [](CPX_Handler* h) { return h->hasTexture(); });
        };
        for (int i = 0; i < 3000 && !allShown(); ++i) {
            const auto t = Clock::now();
            engine.frame(1.0f / 60);
            const double d = ms(Clock::now() - t);
            worst = std::max(worst, d);
            if (d > 1000.0 / 60) over += 1;
            sum += d;
            ++frames;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        double held = 0;
        int real = 0;
        for (const auto& t : m->Main_BannerTextures)
            if (t && t->width() > 100) {
                held += double(t->pixels().size());
                ++real;
            }
        bytes += held;
        shown += real;
        ++runs;
    }
    state.counters["frame_ms_worst"] = worst;
    state.counters["frame_ms_mean"] = frames ? sum / frames : 0;
    state.counters["frames_over_budget"] = over / runs;
    state.counters["banners_shown"] = shown / runs;
    state.counters["texture_MB"] = bytes / runs / (1 << 20);
}
BENCHMARK(BM_BannerHitch)->Arg(4096)->Arg(1024)->ArgName("side")->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_BombRefused(benchmark::State& state) {
    const std::string bomb = tools::feed::pngBomb(1, 1, size_t(1) << 30);
    bool refused = false;
    for (auto _ : state) {
        auto img = net::decodeImage(reinterpret_cast<const uint8_t*>(bomb.data()), bomb.size(), 4096);
        refused = !img;
        benchmark::DoNotOptimize(refused);
    }
    state.counters["body_KB"] = double(bomb.size()) / 1024;
    state.counters["refused"] = refused ? 1 : 0;
}
BENCHMARK(BM_BombRefused)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
