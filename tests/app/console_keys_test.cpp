// The console's keys are a player's keys: `key F1`, `key F11`, `key Alt+Return` and `key F12`
// reach the program's own keys (the overlay, full screen, a screenshot into the pictures
// folder) on a real window, and a headless run says why there is nothing to show. The
// console's `call` reads the cross-promotion manager's read-only properties.
#include "app/app.h"
#include "common/bindings.h"
#include "crosspromo/CPX_Manager.h"
#include "platform/core/log.h"
#include "platform/core/settings.h"
#include "platform/input/input.h"
#include "platform/render/render.h"
#include "platform/scene/scene.h"
#include "platform/storage/prefs.h"
#include "platform/ui/ui.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stb_image.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

using namespace platform;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

fs::path makeTempDir() {
    std::string tmpl = (fs::temp_directory_path() / "kb-keys-XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    return mkdtemp(buf.data());
}

// Sets an environment variable for the scope (nullopt: unsets it), restoring the old value.
class EnvVar {
public:
    EnvVar(const char* name, std::optional<std::string> value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        if (value) setenv(name, value->c_str(), 1);
        else unsetenv(name);
    }
    ~EnvVar() {
        if (m_old) setenv(m_name.c_str(), m_old->c_str(), 1);
        else unsetenv(m_name.c_str());
    }

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

// The program's engine and console, on a window or headless.
class Program {
public:
    explicit Program(Window* window) {
        app::registerAllComponents();
        prefs::openInMemory();
        Input::reset();
        installGameBindings();
        log::takeRecent();
        engine = std::make_unique<Engine>();
        app::addSubsystems(*engine, window);
        console = std::make_unique<app::Console>(*engine);
        GameObject::create("Camera")->addComponent<Camera>();
    }
    ~Program() {
        console.reset();
        engine.reset();
        Input::reset();
        prefs::close();
    }
    Json run(const std::string& line) {
        const std::string answer = console->execute(line);
        Json j = Json::parse(answer, nullptr, false);
        EXPECT_TRUE(j.value("ok", false)) << line << ": " << answer;
        return j;
    }
    // The log lines of one level since the last read.
    static std::vector<std::string> lines(log::Level level) {
        std::vector<std::string> out;
        for (const log::Line& l : log::takeRecent())
            if (l.level == level) out.push_back(l.text);
        return out;
    }

    std::unique_ptr<Engine> engine;
    std::unique_ptr<app::Console> console;
};

bool anyHas(const std::vector<std::string>& lines, const std::string& part) {
    for (const std::string& l : lines)
        if (l.find(part) != std::string::npos) return true;
    return false;
}

struct WindowKeys : ::testing::Test {
    std::unique_ptr<Window> window;
    fs::path dir;
    void SetUp() override {
        std::string err;
        window = Window::create(320, 180, false, &err);
        if (!window) GTEST_SKIP() << "no GL context here: " << err;
        dir = makeTempDir();
    }
    void TearDown() override {
        window.reset();
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
    }
};

}  // namespace

TEST_F(WindowKeys, F1AndTheFullScreenKeysChangeTheWindow) {
    Program p(window.get());
    EXPECT_FALSE(window->overlayVisible());
    p.run("key F1");
    p.run("frames 1");
    EXPECT_TRUE(window->overlayVisible());
    p.run("key F1");
    p.run("frames 2");
    EXPECT_FALSE(window->overlayVisible());

    const bool before = window->fullscreen();
    p.run("key F11");
    p.run("frames 2");
    const std::vector<std::string> errors = Program::lines(log::Level::Error);
    if (anyHas(errors, "full screen refused")) GTEST_SKIP() << "this video driver has no full screen: " << errors[0];
    EXPECT_NE(window->fullscreen(), before);
    EXPECT_EQ(p.run("key Alt+Return")["key"], "Alt+Return");
    p.run("frames 2");
    EXPECT_EQ(window->fullscreen(), before) << "Alt+Return toggles it back";
    p.run("key Return");   // Return alone is the menus' select, not full screen
    p.run("frames 2");
    EXPECT_EQ(window->fullscreen(), before);
}

// F12 puts the picture into the pictures folder under a name no file has: the names the next
// few seconds would take first are taken already (a file and a link here), and neither is
// touched; two presses make two files; a notice names the file.
TEST_F(WindowKeys, F12SavesIntoThePicturesFolderUnderANewName) {
    const EnvVar pictures("XDG_PICTURES_DIR", (dir / "pics").string());
    const fs::path shots = dir / "pics" / "Kerbside";
    fs::create_directories(shots);
    std::ofstream(dir / "mine.txt") << "mine";
    std::vector<fs::path> taken;
    std::vector<bool> link;
    const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    for (int s = -1; s <= 5; ++s) {
        const std::time_t t = now + s;
        std::tm local{};
        localtime_r(&t, &local);
        char name[64];
        std::strftime(name, sizeof name, "kerbside-%Y%m%d-%H%M%S-001.png", &local);
        taken.push_back(shots / name);
        link.push_back(s % 2 == 0);
        if (link.back()) fs::create_symlink(dir / "mine.txt", taken.back());
        else std::ofstream(taken.back()) << "an older picture";
    }

    Program p(window.get());
    p.run("frames 1");
    p.run("key F12");
    p.run("frames 1");
    const std::string notice = ui::notice();
    p.run("key F12");
    p.run("frames 2");
    const std::vector<std::string> saved = Program::lines(log::Level::Info);

    std::vector<fs::path> made;
    for (const auto& e : fs::directory_iterator(shots))
        if (std::find(taken.begin(), taken.end(), e.path()) == taken.end()) made.push_back(e.path());
    ASSERT_EQ(made.size(), 2u);
    for (const fs::path& f : made) {
        SCOPED_TRACE(f.string());
        EXPECT_EQ(f.filename().string().rfind("kerbside-", 0), 0u);
        EXPECT_EQ(f.extension(), ".png");
        int w = 0, h = 0, n = 0;
        unsigned char* px = stbi_load(f.c_str(), &w, &h, &n, 4);
        EXPECT_NE(px, nullptr);
        EXPECT_EQ(w, 320);
        stbi_image_free(px);
        EXPECT_TRUE(anyHas(saved, "Screenshot saved to " + f.string()));
    }
    EXPECT_TRUE(notice.find(made[0].filename().string()) != std::string::npos ||
                notice.find(made[1].filename().string()) != std::string::npos)
        << notice;
    for (size_t i = 0; i < taken.size(); ++i) {
        SCOPED_TRACE(taken[i].string());
        if (link[i]) EXPECT_TRUE(fs::is_symlink(taken[i]));
        else {
            std::ifstream in(taken[i]);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "an older picture");
        }
    }
    std::ifstream in(dir / "mine.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "mine");
}

// With no pictures folder (no absolute home) F12 writes nothing anywhere and says why, in
// the log and on the screen.
TEST_F(WindowKeys, F12WithNoPicturesFolderSaysWhy) {
    const EnvVar home("HOME", "relative-home");
    const EnvVar pictures("XDG_PICTURES_DIR", std::nullopt);
    const EnvVar config("XDG_CONFIG_HOME", std::nullopt);
    Program p(window.get());
    p.run("key F12");
    p.run("frames 2");
    const std::vector<std::string> errors = Program::lines(log::Level::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("Screenshot refused"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("$HOME"), std::string::npos) << errors[0];
    EXPECT_EQ(ui::notice(), errors[0]);
    EXPECT_FALSE(fs::exists("relative-home"));
}

// Headless, the same keys find no window: F12 is refused with the reason, F1 and F11 say there
// is nothing to change; no folder is made for a picture that cannot be taken.
TEST(HeadlessKeys, F12IsRefusedAndF1SaysThereIsNoWindow) {
    const fs::path dir = makeTempDir();
    const EnvVar pictures("XDG_PICTURES_DIR", (dir / "pics").string());
    {
        Program p(nullptr);
        p.run("key F12");
        p.run("frames 1");
        const std::vector<std::string> errors = Program::lines(log::Level::Error);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find("Screenshot refused"), std::string::npos) << errors[0];
        EXPECT_NE(errors[0].find("no window"), std::string::npos) << errors[0];
        p.run("key F1");
        p.run("key F11");
        p.run("frames 1");
        const std::vector<std::string> info = Program::lines(log::Level::Info);
        EXPECT_TRUE(anyHas(info, "frame-time overlay: a headless run has no window"));
        EXPECT_TRUE(anyHas(info, "full screen: a headless run has no window"));
    }
    EXPECT_FALSE(fs::exists(dir / "pics"));
    fs::remove_all(dir);
}

// A script waits for the banners with the manager's read-only properties: not ready and no
// banners at first, then ready with the main list's addresses and images, one each a screen.
TEST(ConsoleCall, ReachesTheCrossPromotionManagersReadOnlyProperties) {
    const fs::path dir = makeTempDir();
    settings::setString("crossPromo.feedHost", "file://{assets}/crosspromo");
    settings::setString("crossPromo.cacheDir", (dir / "banners").string());
    {
        Program p(nullptr);
        GameObject::create("CrossPromo")->addComponent<CPX_Manager>();
        const std::string call = "call @CPX_Manager CPX_Manager.";
        EXPECT_EQ(p.run(call + "Main_CPXReady")["value"], false);
        EXPECT_EQ(p.run(call + "Main_BannerURLs")["value"], Json::array());
        int frames = 0;
        while (!p.run(call + "Main_CPXReady")["value"].get<bool>() && frames < 600) {
            p.run("frames 1");
            ++frames;
        }
        ASSERT_TRUE(p.run(call + "Main_CPXReady")["value"].get<bool>()) << "the offline feed was read";
        const Json urls = p.run(call + "Main_BannerURLs")["value"];
        const Json images = p.run(call + "Main_BannerImageURLs")["value"];
        ASSERT_TRUE(urls.is_array());
        EXPECT_FALSE(urls.empty());
        EXPECT_EQ(images.size(), urls.size());
        for (const Json& u : urls) EXPECT_TRUE(u.is_string());
        EXPECT_GT(p.run(call + "MainLastUpdated")["value"].get<double>(), 0.0);
        EXPECT_TRUE(p.run(call + "Backscreen_BannerURLs")["value"].is_array());
        EXPECT_TRUE(p.run(call + "InstalledApps")["value"].is_array());
    }
    settings::clear();
    fs::remove_all(dir);
}
