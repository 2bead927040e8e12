// One rule for asset paths, held by every loader: a readable file just outside the
// assets folder is refused however the path reaches it, and the same file inside loads.
#include "platform/audio/audio.h"
#include "platform/core/asset_source.h"
#include "platform/core/files.h"
#include "platform/core/log.h"
#include "platform/core/settings.h"
#include "platform/nav/nav.h"
#include "platform/render/render.h"
#include "platform/scene/scene.h"
#include "platform/scene/scene_json.h"
#include "platform/scene/scenes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace platform;
namespace fs = std::filesystem;

namespace {

using namespace std::string_literals;

// A short 16-bit mono WAV.
std::string wavBytes() {
    std::string b;
    // Numbers go in with the host's byte order, and WAV wants little-endian, so the header is
    // right on little-endian machines.
    auto put = [&](const void* p, size_t n) { b.append(static_cast<const char*>(p), n); };
    auto u32 = [&](uint32_t v) { put(&v, 4); };
    auto u16 = [&](uint16_t v) { put(&v, 2); };
    // The RIFF size leaves out its own first 8 bytes: 36 more of header and 8 of samples make 44,
    // in a file of 52.
    put("RIFF", 4); u32(36 + 8); put("WAVE", 4);
    // In order: chunk size, PCM, one channel, 8000 samples a second, 16000 bytes a second, 2 bytes
    // a sample, 16 bits.
    put("fmt ", 4); u32(16); u16(1); u16(1); u32(8000); u32(16000); u16(2); u16(16);
    put("data", 4); u32(8);
    // Eight bytes are four samples of two bytes.
    for (int i = 0; i < 8; ++i) b.push_back(char(i));
    return b;
}

// A 1x1 RGBA PNG.
const std::string kPng("\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00"
                       "\x01\x08\x06\x00\x00\x00\x1f\x15\xc4\x89\x00\x00\x00\x0d\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf"
                       "\xc0\xf0\x1f\x00\x05\x00\x01\xff\x89\x99\x3d\x1d\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
                       70);

// Points the global assets folder at a fresh temporary tree for each test and puts the old one
// back afterwards, so that tests in the same process do not see each other's files.
class AssetPaths : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/kb_asset_paths_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_root = tmpl;
        // The old folder has to be read before the next line replaces it.
        m_oldAssets = settings::assetsDir();
        settings::setAssetsDir(m_root + "/assets");
    }
    void TearDown() override {
        settings::setAssetsDir(m_oldAssets);
        std::error_code ec;
        // With an error code, a failed removal does not throw out of the teardown.
        fs::remove_all(m_root, ec);
    }
    // The same bytes inside the assets folder (at `rel`) and just outside it, in <root>/outside.
    void plant(const std::string& rel, const std::string& bytes) {
        // The outside copy drops the subfolder: "sounds/beep.wav" is also written to
        // outside/beep.wav.
        for (const fs::path& file : {fs::path(m_root) / "assets" / rel, fs::path(m_root) / "outside" / fs::path(rel).filename()}) {
            fs::create_directories(file.parent_path());
            std::ofstream(file, std::ios::binary) << bytes;
        }
    }

    std::string m_root, m_oldAssets;
};

}  // namespace

TEST(AssetPathRule, RefusesEveryWayOut) {
    struct Case {
        std::string path;
        bool inside;
    };
    const std::vector<Case> cases = {
        {"sounds/horn.wav", true},
        {"./sounds/horn.wav", true},
        {"sounds/..hidden/horn.wav", true},   // a name starting with dots is no step up
        {"", false},
        {"..", false},
        {"../horn.wav", false},
        {"sounds/../../horn.wav", false},
        {"sounds/./../../horn.wav", false},
        {"/etc/hostname", false},
        {"//etc/hostname", false},
        {"sounds/horn.wav\0.txt"s, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.path));
        const Status s = files::checkAssetPath(c.path);
        EXPECT_EQ(s.code(), c.inside ? Code::Ok : Code::RefusedPath) << s.error();
        EXPECT_EQ(files::isInsideAssets(c.path), c.inside);
        if (!c.inside && !c.path.empty()) {
            EXPECT_NE(s.error().find("outside the assets folder"), std::string::npos) << s.error();
        }
    }
}

TEST(AssetPathRule, ReadFileSaysWhyItCannot) {
    const fs::path dir = fs::temp_directory_path() / "kb_read_file_test";
    fs::create_directories(dir);
    // The s suffix keeps all three bytes; a plain literal would be written only up to the NUL.
    std::ofstream(dir / "bytes.bin", std::ios::binary) << "a\0b"s;
    Result<std::string> got = files::readFile((dir / "bytes.bin").string());
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, "a\0b"s);
    Result<std::string> missing = files::readFile((dir / "none.bin").string());
    EXPECT_FALSE(missing);
    EXPECT_NE(missing.error().find("none.bin"), std::string::npos) << missing.error();
    // On Linux a folder can be opened as a stream and fail only when read, so checking the open
    // alone would not catch this.
    Result<std::string> folder = files::readFile(dir.string());
    EXPECT_FALSE(folder) << "a folder is not an empty file";
    fs::remove_all(dir);
}

// The core's failures say what kind they are: nothing there, a read or write the
// system refused, contents that are not what was asked for.
TEST(CoreCodes, EachFailureSaysWhatKindItIs) {
    const fs::path dir = fs::temp_directory_path() / "kb_core_codes_test";
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "bytes.bin") << "x";
    std::ofstream(dir / "list.json") << "[1, 2]";
    std::ofstream(dir / "cut.json") << "{\"a\": ";
    const std::string d = dir.string();
    struct Case {
        const char* what;
        std::function<Status()> run;
        Code code;
    };
    const std::vector<Case> cases = {
        {"read a missing file", [&] { return files::readFile(d + "/none.bin").status(); }, Code::NotFound},
        {"read a folder", [&] { return files::readFile(d).status(); }, Code::Io},
        {"read below a file", [&] { return files::readFile(d + "/bytes.bin/x").status(); }, Code::Io},
        {"settings from a missing file", [&] { return settings::load(d + "/none.json"); }, Code::NotFound},
        {"settings that are a list", [&] { return settings::load(d + "/list.json"); }, Code::BadData},
        {"settings cut short", [&] { return settings::load(d + "/cut.json"); }, Code::BadData},
        {"an override without '='", [] { return settings::override("render.quality"); }, Code::BadData},
        {"an override through a number",
         [] {
             settings::setNumber("depth", 1);
             return settings::override("depth.more=2");
         },
         Code::BadData},
        {"a log file that is a folder", [&] { return log::openFile(d); }, Code::Io},
        {"a log file in no folder", [&] { return log::openRotatingFile(d + "/none/run.log", 2, 1000); }, Code::Io},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Status s = c.run();
        EXPECT_EQ(s.code(), c.code) << s.error();
        EXPECT_FALSE(s.error().empty());
    }
    EXPECT_EQ(log::filePath(), "") << "a log file that did not open is not in use";
    settings::clear();
    fs::remove_all(dir);
}

// Each loader, given the guard's table: its file just outside the assets folder exists and
// would load, so only the rule refuses it.
TEST_F(AssetPaths, EveryLoaderHoldsToTheRule) {
    Engine engine;
    plant("sounds/beep.wav", wavBytes());
    plant("meshes/tri.json", R"({"positions": [0, 0, 0, 0, 0, 1, 1, 0, 0], "indices": [0, 1, 2]})");
    plant("mats/red.json", R"({"color": [1, 0, 0]})");
    plant("textures/dot.png", kPng);
    plant("parts/gate.json", R"({"objects": [{"name": "Gate"}]})");
    struct Loader {
        const char* what;
        std::string okPath;
        std::function<Status(const std::string&)> load;
    };
    const std::vector<Loader> loaders = {
        {"asset source", "parts/gate.json", [](const std::string& p) { return assets::read(p).status(); }},
        {"sound", "sounds/beep.wav", [](const std::string& p) { return AudioClip::tryLoad(p).status(); }},
        {"mesh", "meshes/tri.json", [](const std::string& p) { return Mesh::tryLoad(p).status(); }},
        {"material", "mats/red.json", [](const std::string& p) { return Material::tryLoad(p).status(); }},
        {"texture", "textures/dot.png", [](const std::string& p) { return Texture::tryLoad(p).status(); }},
        {"include", "parts/gate.json",
         [](const std::string& p) {
             const Json doc = {{"objects", Json::array({Json{{"include", p}}})}};
             std::string error;
             std::vector<GameObject*> roots = scenefile::loadJson(doc, "host", &error);
             for (GameObject* r : roots) destroy(r);
             return roots.empty() ? Status::fail(error) : Status::ok();
         }},
    };
    for (const Loader& l : loaders) {
        SCOPED_TRACE(l.what);
        const std::string file = fs::path(l.okPath).filename().string();
        const std::string dir = fs::path(l.okPath).parent_path().string();
        const std::vector<std::string> refused = {
            "../outside/" + file,
            dir + "/../../outside/" + file,
            m_root + "/outside/" + file,   // absolute
            l.okPath + "\0.txt"s,          // a NUL would cut the name to the file inside
        };
        for (const std::string& p : refused) {
            SCOPED_TRACE(testing::PrintToString(p));
            const Status s = l.load(p);
            EXPECT_FALSE(s) << "loaded from outside the assets folder";
            EXPECT_NE(s.error().find("outside the assets folder"), std::string::npos) << s.error();
        }
        EXPECT_FALSE(l.load(""));
        const Status inside = l.load(l.okPath);
        EXPECT_TRUE(inside) << inside.error();
        engine.frame(1.0f / 60);
    }
}

namespace {

// Runs `fn` in a child with an alarm: true when it answered true in time. A call that
// waits for good then fails the test instead of hanging it.
bool answersInTime(const std::function<bool()>& fn, unsigned seconds = 10) {
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        ::alarm(seconds);
        ::_exit(fn() ? 0 : 1);
    }
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

// A file opened for data is a regular file or refused at once: a FIFO with no writer
// (whose open would wait for good), a device (endless or empty), never read as data.
TEST(DataFiles, OnlyRegularFilesAreReadOrLoggedTo) {
    const fs::path dir = fs::temp_directory_path() / ("kb_data_files_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string fifo = (dir / "pipe.json").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    struct Case {
        const char* what;
        std::function<Status()> run;
        Code code;
    };
    const std::vector<Case> cases = {
        {"read a FIFO", [&] { return files::readFile(fifo).status(); }, Code::RefusedPath},
        {"read an endless device", [] { return files::readFile("/dev/zero").status(); }, Code::RefusedPath},
        {"read an empty device", [] { return files::readFile("/dev/null").status(); }, Code::RefusedPath},
        {"log to a FIFO", [&] { return log::openFile(fifo); }, Code::Io},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(answersInTime([&] {
            const Status s = c.run();
            if (s.code() != c.code) std::fprintf(stderr, "%s: code %d: %s\n", c.what, int(s.code()), s.error().c_str());
            return s.code() == c.code && s.error().find(c.what[0] == 'l' ? "log file" : "cannot read") != std::string::npos;
        }));
    }
    fs::remove_all(dir);
}

// The log is never written through a link at its name, dangling or not: the open is
// refused with the reason, and nothing is made where the link points.
TEST(LogFile, ALinkAtTheLogsNameIsRefusedNeverFollowed) {
    const fs::path dir = fs::temp_directory_path() / ("kb_log_link_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path link = dir / "kerbside.log";
    fs::create_symlink(dir / "elsewhere.log", link);
    for (const auto& open : std::vector<std::function<Status()>>{
             [&] { return log::openFile(link.string()); },
             [&] { return log::openRotatingFile(link.string(), 3, 1000); },
         }) {
        const Status s = open();
        EXPECT_EQ(s.code(), Code::Io) << s.error();
        EXPECT_NE(s.error().find("symbolic link"), std::string::npos) << s.error();
        EXPECT_EQ(log::filePath(), "");
        log::info("a line for no file");
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "elsewhere.log")));
    }
    fs::remove_all(dir);
}

// A file written whole replaces whatever stands at its name (a link, dangling or not, or
// a FIFO) without opening it, and on failure leaves nothing behind; reads take a bound.
TEST(DataFiles, ReplaceFileNeverFollowsAndReadsAreBounded) {
    const fs::path dir = fs::temp_directory_path() / ("kb_replace_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "victim") << "keep";
    fs::create_symlink(dir / "victim", dir / "linked");
    fs::create_symlink(dir / "made-through-a-link", dir / "dangling");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    for (const char* name : {"new", "linked", "dangling", "fifo"}) {
        SCOPED_TRACE(name);
        const std::string file = (dir / name).string();
        const Status s = files::writeFileAtomic(file, "bytes"s);
        ASSERT_TRUE(s) << s.error();
        EXPECT_TRUE(files::isRegularFile(file));
        EXPECT_EQ(files::readFile(file).valueOr(""), "bytes");
    }
    EXPECT_EQ(files::readFile((dir / "victim").string()).valueOr(""), "keep");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "made-through-a-link")));

    fs::create_directories(dir / "folder");
    const Status inTheWay = files::writeFileAtomic((dir / "folder").string(), "bytes"s);
    EXPECT_EQ(inTheWay.code(), Code::Io);
    for (const auto& e : fs::directory_iterator(dir)) {
        EXPECT_FALSE(files::isReplaceLeftover(e.path().filename().string())) << e.path();
    }
    std::string_view target;
    EXPECT_TRUE(files::isReplaceLeftover(".car_1.png.new-a1b2c3", &target));
    EXPECT_EQ(target, "car_1.png");
    EXPECT_FALSE(files::isReplaceLeftover(".car_1.png.new-a1b2"));

    EXPECT_EQ(files::readFile((dir / "new").string(), 4).code(), Code::OutOfRange);
    EXPECT_TRUE(files::readFile((dir / "new").string(), 5));
    fs::remove_all(dir);
}

// A FIFO where an asset should be: every loader refuses it at once, never waits on it
// (names of their own: a loader may keep what it read under a name).
TEST_F(AssetPaths, EveryLoaderRefusesAFifoWithoutWaiting) {
    Engine engine;
    struct Loader {
        const char* what;
        std::string path;
        std::function<Status(const std::string&)> load;
    };
    const std::vector<Loader> loaders = {
        {"sound", "sounds/piped.wav", [](const std::string& p) { return AudioClip::tryLoad(p).status(); }},
        {"mesh", "meshes/piped.json", [](const std::string& p) { return Mesh::tryLoad(p).status(); }},
        {"material", "mats/piped.json", [](const std::string& p) { return Material::tryLoad(p).status(); }},
        {"texture", "textures/piped.png", [](const std::string& p) { return Texture::tryLoad(p).status(); }},
        {"scene file", "scenes/Piped.json",
         [](const std::string& p) {
             std::string error;
             return scenefile::load(p, &error).empty() ? Status::fail(error) : Status::ok();
         }},
        {"nav mesh", "navmesh/city.bin",
         [this](const std::string& p) { return NavMeshData().load(m_root + "/assets/" + p); }},
    };
    for (const Loader& l : loaders) {
        SCOPED_TRACE(l.what);
        const fs::path file = fs::path(m_root) / "assets" / l.path;
        fs::create_directories(file.parent_path());
        ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
        EXPECT_TRUE(answersInTime([&] { return !l.load(l.path); }));
    }
}
