// One rule for asset paths, held by every loader: a readable file just outside the
// assets folder is refused however the path reaches it, and the same file inside loads.
#include "platform/audio/audio.h"
#include "platform/core/files.h"
#include "platform/core/log.h"
#include "platform/core/settings.h"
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
#include <vector>

using namespace platform;
namespace fs = std::filesystem;

namespace {

using namespace std::string_literals;

// A short 16-bit mono WAV.
std::string wavBytes() {
    std::string b;
    auto put = [&](const void* p, size_t n) { b.append(static_cast<const char*>(p), n); };
    auto u32 = [&](uint32_t v) { put(&v, 4); };
    auto u16 = [&](uint16_t v) { put(&v, 2); };
    put("RIFF", 4); u32(36 + 8); put("WAVE", 4);
    put("fmt ", 4); u32(16); u16(1); u16(1); u32(8000); u32(16000); u16(2); u16(16);
    put("data", 4); u32(8);
    for (int i = 0; i < 8; ++i) b.push_back(char(i));
    return b;
}

// A 1x1 RGBA PNG.
const std::string kPng("\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00"
                       "\x01\x08\x06\x00\x00\x00\x1f\x15\xc4\x89\x00\x00\x00\x0d\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf"
                       "\xc0\xf0\x1f\x00\x05\x00\x01\xff\x89\x99\x3d\x1d\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
                       70);

class AssetPaths : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kb_asset_paths_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_root = tmpl;
        m_oldAssets = settings::assetsDir();
        settings::setAssetsDir(m_root + "/assets");
    }
    void TearDown() override {
        settings::setAssetsDir(m_oldAssets);
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }
    // The same bytes inside the assets folder (at `rel`) and just outside it, in <root>/outside.
    void plant(const std::string& rel, const std::string& bytes) {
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
    std::ofstream(dir / "bytes.bin", std::ios::binary) << "a\0b"s;
    Result<std::string> got = files::readFile((dir / "bytes.bin").string());
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, "a\0b"s);
    Result<std::string> missing = files::readFile((dir / "none.bin").string());
    EXPECT_FALSE(missing);
    EXPECT_NE(missing.error().find("none.bin"), std::string::npos) << missing.error();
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
