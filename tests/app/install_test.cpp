// `cmake --install` of this build into scratch folders, as a player or a packager installs the
// game: the installed program runs from any folder on the installed assets, and the desktop
// file, the AppStream metadata, the icons and the manual page are where a desktop looks.
#include "scratch_home.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string kAppId = "io.github.kerbside.Kerbside";

using apptest::Outcome;
using apptest::readFile;

// A scratch folder for one test: installs go under it, and the game's XDG folders too.
class Scratch : public apptest::ScratchHome {
public:
    Scratch() : ScratchHome("kb-install") {}

    // Runs `argv` (argv[0] a path, or a name looked up on PATH) in `cwd` with `stdinText` on its
    // standard input, no display, the XDG folders inside the scratch folder and `env` added.
    Outcome run(const std::vector<std::string>& argv, const fs::path& cwd, const std::string& stdinText = "",
                const std::map<std::string, std::string>& env = {}) {
        return ScratchHome::run(argv, stdinText, env, cwd);
    }

    // `cmake --install` of this build with `prefix`, under `destdir` when one is named; the
    // installed tree's root on the disk.
    fs::path install(const std::string& prefix, const fs::path& destdir = {}) {
        std::map<std::string, std::string> env;
        if (!destdir.empty()) env["DESTDIR"] = destdir.string();
        Outcome r = run({KB_CMAKE_COMMAND, "--install", KB_BUILD_DIR, "--prefix", prefix}, root, "", env);
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        return destdir.empty() ? fs::path(prefix) : destdir / fs::path(prefix).relative_path();
    }
};

bool onPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    for (std::string d; std::getline(dirs, d, ':');)
        if (!d.empty() && access((fs::path(d) / name).c_str(), X_OK) == 0) return true;
    return false;
}

std::vector<std::string> errorLines(const std::string& err) {
    std::vector<std::string> e;
    std::istringstream in(err);
    for (std::string l; std::getline(in, l);)
        if (l.rfind("error: ", 0) == 0 || l.find("ERROR") != std::string::npos ||
            l.find("runtime error") != std::string::npos)
            e.push_back(l);
    return e;
}

}  // namespace

// Installed with a prefix, and staged under DESTDIR as a package is built: the program started
// from an unrelated folder finds the installed assets (the first scene runs, and a scene that
// only the installed tree holds loads), with nothing on the command line to point at them.
TEST(Install, InstalledProgramRunsFromAnyFolderOnItsInstalledAssets) {
    Scratch box;
    struct Case {
        const char* how;
        fs::path tree;
    };
    const Case cases[] = {{"--prefix", box.install((box.root / "prefix").string())},
                          {"DESTDIR", box.install("/opt/kerbside", box.root / "stage")}};
    const fs::path elsewhere = box.root / "elsewhere";
    fs::create_directories(elsewhere);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        const fs::path program = c.tree / KB_INSTALL_BINDIR / "kerbside", assets = c.tree / KB_INSTALL_ASSETSDIR;
        ASSERT_TRUE(fs::is_regular_file(program)) << program;
        ASSERT_TRUE(fs::is_regular_file(assets / "settings.json")) << assets;
        for (const char* shipped :
             {"scenes/Garage.json", "scenes/GamePlay.json", "templates/cars", "sounds", "ui/icons.png",
              "ui/app_icon.png", "crosspromo/banners", "samples/hello.kbs", "city/navmesh.bin"})
            EXPECT_TRUE(fs::exists(assets / shipped)) << shipped;
        EXPECT_FALSE(fs::exists(assets / "demo")) << "the renderer demo's scene is a tool's, not the game's";

        Outcome plain = box.run({program.string(), "--headless", "--frames", "60"}, elsewhere);
        EXPECT_EQ(plain.code, 0) << plain.err.substr(0, 4000);
        EXPECT_TRUE(errorLines(plain.err).empty()) << plain.err.substr(0, 4000);

        std::ofstream(assets / "scenes" / "InstalledOnly.json") << R"({"objects": [{"name": "Probe"}]})";
        Outcome probe =
            box.run({program.string(), "--headless"}, elsewhere,
                    "frames 60\nget Showroom active\nload InstalledOnly\nframes 1\nget Probe active\nquit\n");
        EXPECT_EQ(probe.code, 0) << probe.err.substr(0, 4000);
        EXPECT_NE(probe.out.find(R"("active":true,"activeSelf":true,"ok":true,"path":"Showroom")"), std::string::npos)
            << probe.out;
        EXPECT_NE(probe.out.find(R"("active":true,"activeSelf":true,"ok":true,"path":"Probe")"), std::string::npos)
            << probe.out;
        EXPECT_TRUE(errorLines(probe.err).empty()) << probe.err.substr(0, 4000);
    }
}

// The desktop's files: the .desktop entry names the icon that the theme's folders hold at every
// size, and both it and the AppStream metadata pass their validators (when installed: Debian's
// desktop-file-utils and appstream); the metadata's latest release and the manual page's header
// are the program's version.
TEST(Install, DesktopEntryIconsAndMetadataAreWhereADesktopLooks) {
    Scratch box;
    const fs::path tree = box.install((box.root / "prefix").string());
    const fs::path share = tree / KB_INSTALL_DATADIR;
    const fs::path desktop = share / "applications" / (kAppId + ".desktop"),
                   metainfo = share / "metainfo" / (kAppId + ".metainfo.xml");
    ASSERT_TRUE(fs::is_regular_file(desktop));
    ASSERT_TRUE(fs::is_regular_file(metainfo));
    const std::string entry = readFile(desktop);
    EXPECT_NE(entry.find("\nIcon=" + kAppId + "\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nExec=kerbside\n"), std::string::npos) << entry;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
        const std::string n = std::to_string(size);
        const fs::path png = share / "icons/hicolor" / (n + "x" + n) / "apps" / (kAppId + ".png");
        const std::string bytes = readFile(png);
        ASSERT_GE(bytes.size(), 24u) << png;
        // The PNG header's width and height (big-endian, at bytes 16 and 20) are the folder's size.
        auto be32 = [&](size_t at) {
            return (unsigned(uint8_t(bytes[at])) << 24) | (unsigned(uint8_t(bytes[at + 1])) << 16) |
                   (unsigned(uint8_t(bytes[at + 2])) << 8) | unsigned(uint8_t(bytes[at + 3]));
        };
        EXPECT_EQ(bytes.substr(1, 3), "PNG") << png;
        EXPECT_EQ(be32(16), unsigned(size)) << png;
        EXPECT_EQ(be32(20), unsigned(size)) << png;
    }
    EXPECT_NE(readFile(share / "icons/hicolor/scalable/apps" / (kAppId + ".svg")).find("<svg"), std::string::npos);

    const std::string meta = readFile(metainfo);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(meta, m, std::regex(R"re(<release version="([^"]+)")re"))) << meta;
    EXPECT_EQ(m[1].str(), KB_VERSION) << "the metainfo's newest release is not the project's version";
    EXPECT_NE(meta.find("<launchable type=\"desktop-id\">" + kAppId + ".desktop</launchable>"), std::string::npos);
    const std::string man = readFile(tree / KB_INSTALL_MANDIR / "man6" / "kerbside.6");
    EXPECT_NE(man.find("\n.TH KERBSIDE 6 "), std::string::npos);
    EXPECT_NE(man.find("\"kerbside " KB_VERSION "\""), std::string::npos)
        << "the manual page's header names another version";

    std::vector<std::string> skipped;
    if (onPath("desktop-file-validate")) {
        Outcome v = box.run({"desktop-file-validate", desktop.string()}, box.root);
        EXPECT_EQ(v.code, 0) << v.out << v.err;
        EXPECT_EQ(v.out + v.err, "") << "desktop-file-validate has remarks";
    } else {
        skipped.push_back("desktop-file-validate (desktop-file-utils)");
    }
    if (onPath("appstreamcli")) {
        Outcome v = box.run({"appstreamcli", "validate", "--no-net", metainfo.string()}, box.root);
        EXPECT_EQ(v.code, 0) << v.out << v.err;
    } else {
        skipped.push_back("appstreamcli (appstream)");
    }
    if (!skipped.empty()) {
        std::string names;
        for (const std::string& s : skipped) names += " " + s;
        GTEST_SKIP() << "not installed, so not validated with:" << names;
    }
}

// The manual page tells of every flag `kerbside --help` lists, and of the environment override.
TEST(Install, ManualPageNamesEveryFlagOfTheHelp) {
    Scratch box;
    const fs::path tree = box.install((box.root / "prefix").string());
    Outcome help = box.run({(tree / KB_INSTALL_BINDIR / "kerbside").string(), "--help"}, box.root);
    ASSERT_EQ(help.code, 0) << help.err;
    const std::string man = readFile(tree / KB_INSTALL_MANDIR / "man6" / "kerbside.6");
    ASSERT_FALSE(man.empty());
    // The flags: every "--name" on the usage's option lines (up to the console's commands).
    std::set<std::string> flags;
    std::istringstream in(help.out);
    for (std::string l; std::getline(in, l) && l.rfind("Console commands", 0) != 0;) {
        const std::regex flag(R"((^|[\s,])--([a-z][a-z-]*))");
        for (auto it = std::sregex_iterator(l.begin(), l.end(), flag); it != std::sregex_iterator(); ++it)
            flags.insert((*it)[2].str());
    }
    EXPECT_GE(flags.size(), 15u) << help.out;
    for (const std::string& f : flags) {
        std::string roff = "\\-\\-";
        for (char c : f) roff += c == '-' ? std::string("\\-") : std::string(1, c);
        EXPECT_NE(man.find(roff), std::string::npos) << "the manual page does not name --" << f;
    }
    EXPECT_NE(help.out.find("$KB_ASSETS"), std::string::npos);
    EXPECT_NE(man.find(".B KB_ASSETS"), std::string::npos);
}
