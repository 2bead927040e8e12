// The pictures folder for screenshots, found as the desktop's own tools find it.
#include "platform/device/device.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace platform;

namespace {

// Sets (or, with nullopt, unsets) the variables the folder is read from, for one case.
class Environment {
public:
    Environment(std::optional<std::string> home, std::optional<std::string> pictures,
                std::optional<std::string> config) {
        set("HOME", home);
        set("XDG_PICTURES_DIR", pictures);
        set("XDG_CONFIG_HOME", config);
    }
    // Runs at the end of each loop pass, also when a pass ends by continue or a failed ASSERT, so
    // no case inherits the variables of another.
    ~Environment() {
        for (const auto& [name, value] : m_old)
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
    }

private:
    // Records the old value before changing it, as a copy, because setenv may invalidate what
    // getenv returned.
    void set(const char* name, const std::optional<std::string>& v) {
        const char* old = std::getenv(name);
        m_old.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (v) setenv(name, v->c_str(), 1);
        else unsetenv(name);
    }
    // A nullopt value marks a variable that was not set, so it is unset again rather than left
    // empty.
    std::vector<std::pair<std::string, std::optional<std::string>>> m_old;
};

}  // namespace

TEST(PicturesDir, FollowsTheVariableTheUserDirsFileAndTheHomeFolder) {
    std::string tmpl = (fs::temp_directory_path() / "kb-pictures-XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    const fs::path root = mkdtemp(buf.data());
    const std::string home = (root / "home").string();
    const std::string config = (root / "config").string();
    // An ofstream does not create folders, so both must exist before the files are written.
    fs::create_directories(home + "/.config");
    fs::create_directories(config);
    // xdg-user-dirs' own file: comments, the home folder's form, escapes; the last line counts.
    std::ofstream(home + "/.config/user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                       "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                                       "XDG_PICTURES_DIR=\"$HOME/Old\"\n"
                                                       "  XDG_PICTURES_DIR = \"$HOME/Bilder\"\n";
    // In the file the quotes around neu are escaped, and the folder name must come out with plain
    // quotes. The second line is later but relative, so it does not displace the first.
    std::ofstream(config + "/user-dirs.dirs") << "XDG_PICTURES_DIR=\"" << root.string() << "/Fotos \\\"neu\\\"\"\n"
                                              << "XDG_PICTURES_DIR=relative/ignored\n";
    const std::string abs = (root / "shots").string();
    struct Case {
        const char* what;
        std::optional<std::string> home, pictures, config;
        std::string want;   // "" when there is no folder
    };
    // The order of choice is an absolute XDG_PICTURES_DIR, the user-dirs file in the config home,
    // the one in ~/.config, then ~/Pictures. With "pics" as the variable, for example, the first
    // step is passed over and the config home's file decides. The ~/Pictures case uses root as its
    // home because root has no .config folder.
    const std::vector<Case> cases = {
        {"the variable", home, abs, config, abs + "/Kerbside"},
        {"the variable without a home", std::nullopt, abs, std::nullopt, abs + "/Kerbside"},
        {"the config home's file", home, std::nullopt, config, root.string() + "/Fotos \"neu\"/Kerbside"},
        {"a relative variable is left out", home, "pics", config, root.string() + "/Fotos \"neu\"/Kerbside"},
        {"~/.config's file", home, std::nullopt, std::nullopt, home + "/Bilder/Kerbside"},
        {"a relative config home is left out", home, "", "cfg", home + "/Bilder/Kerbside"},
        {"no file: ~/Pictures", root.string(), std::nullopt, std::nullopt, root.string() + "/Pictures/Kerbside"},
        {"no absolute home", "home", std::nullopt, std::nullopt, ""},
        {"nothing at all", std::nullopt, std::nullopt, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Must stay alive across the call below, which reads the variables.
        const Environment env(c.home, c.pictures, c.config);
        const Result<std::string> dir = device::picturesDir();
        if (c.want.empty()) {
            ASSERT_FALSE(dir);
            EXPECT_EQ(dir.code(), Code::Unavailable);
            EXPECT_NE(dir.error().find("$HOME"), std::string::npos) << dir.error();
            continue;
        }
        ASSERT_TRUE(dir) << dir.error();
        EXPECT_EQ(*dir, c.want);
        // The folder is created by the call as well as named; the test makes none of the wanted
        // ones itself.
        EXPECT_TRUE(fs::is_directory(*dir));
    }
    // A relative home would resolve against the working directory, so a stray folder would show up
    // there.
    EXPECT_FALSE(fs::exists("home")) << "no folder is guessed from a relative home";
    // Old comes from the line that a later one replaced; only the folder finally chosen may be
    // created.
    EXPECT_FALSE(fs::exists(home + "/Old"));
    fs::remove_all(root);
}
