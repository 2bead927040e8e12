// The player's options kept across runs: the real program run headless twice over one
// config folder, choosing through the options menu's buttons and the console.
#include "scratch_home.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

using apptest::readFile;

using apptest::Outcome;

// A temporary home whose config folder outlives each run, so a second run reads what the first kept.
class Home : public apptest::ScratchHome {
public:
    Home() : ScratchHome("kb-options") {}
    fs::path config() const { return root / "config" / "kerbside"; }

    Outcome run(const std::string& script, const std::vector<std::string>& extra = {},
                const std::map<std::string, std::string>& env = {}) {
        std::vector<std::string> args = {KB_KERBSIDE, "--headless", "--script", "-"};
        args.insert(args.end(), extra.begin(), extra.end());
        return ScratchHome::run(args, script, env);
    }
};

// The answers of `settings get` for these keys, in one run.
std::map<std::string, std::string> values(Home& home, const std::vector<std::string>& keys, std::string* err = nullptr) {
    std::string script;
    for (const std::string& k : keys) script += "settings get " + k + "\n";
    Outcome r = home.run(script);
    EXPECT_EQ(r.code, 0) << r.err;
    if (err) *err = r.err;
    std::map<std::string, std::string> out;
    for (const Json& a : r.answers())
        if (a.value("ok", false)) out[a["key"].get<std::string>()] = a["value"].get<std::string>();
    return out;
}

const std::string kMenu = "Canvas/Options/Panel/Box/";

}  // namespace

// Choices made with the menu's buttons (the main menu's OPTIONS, then the rows) hold in the next run,
// in the table and on the menu's own buttons.
TEST(Options, MenuChoicesSurviveARestart) {
    Home home;
    std::string script = "seconds 6\nclick Canvas/MainMenu/Options\n";
    for (const char* row : {"Music/Down", "Music/Down", "Music/Down", "Effects/Down", "TouchSize/Up", "TouchOpacity/Down",
                            "Quality/LOW", "Fullscreen/Toggle"})
        script += "click " + kMenu + "General/" + row + "\n";
    script += "click " + kMenu + "Controls/Throttle/Key\nkey I\nframes 2\n";
    script += "click " + kMenu + "Controls/Brake/Key\nkey W\nframes 2\n";   // a key another place had moves
    Outcome first = home.run(script);
    ASSERT_EQ(first.code, 0) << first.err;
    for (const Json& a : first.answers()) EXPECT_TRUE(a.value("ok", false)) << a;

    auto v = values(home, {"audio.musicVolume", "audio.effectsVolume", "input.touchScale", "input.touchOpacity",
                           "render.quality", "app.fullscreen"});
    EXPECT_EQ(v["audio.musicVolume"], "0.7");
    EXPECT_EQ(v["audio.effectsVolume"], "0.9");
    EXPECT_EQ(v["input.touchScale"], "1.1");
    EXPECT_EQ(v["input.touchOpacity"], "0.9");
    EXPECT_EQ(v["render.quality"], "low");
    EXPECT_EQ(v["app.fullscreen"], "true");

    Outcome second = home.run("seconds 6\nclick Canvas/MainMenu/Options\nget " + kMenu +
                          "General/Music/Track/Value text\nget " + kMenu + "Controls/Throttle/Key/Caption text\nget " +
                          kMenu + "Controls/Brake/Key/Caption text\n");
    ASSERT_EQ(second.code, 0) << second.err;
    auto a = second.answers();
    ASSERT_EQ(a.size(), 5u) << second.out;
    EXPECT_EQ(a[2]["text"], "7");
    EXPECT_EQ(a[3]["text"], "I / UP");
    EXPECT_EQ(a[4]["text"], "W / DOWN");   // W left the throttle for the brake

    // Reset puts the game's keys back, in this run and the next.
    Outcome reset = home.run("seconds 6\nclick Canvas/MainMenu/Options\nclick " + kMenu + "Controls/Reset\n");
    ASSERT_EQ(reset.code, 0) << reset.err;
    EXPECT_FALSE(fs::exists(home.config() / "bindings.json"));
    Outcome after = home.run("seconds 6\nclick Canvas/MainMenu/Options\nget " + kMenu + "Controls/Throttle/Key/Caption text\n");
    ASSERT_EQ(after.answers().size(), 3u) << after.out;
    EXPECT_EQ(after.answers()[2]["text"], "W / UP");
}

// The console's `settings set` takes the menu's path: kept for the next run; a value the key cannot
// take, or a key that is not there, answers an error and changes nothing, in the run or on disk.
TEST(Options, ConsoleSetKeepsGoodValuesAndRefusesBadOnes) {
    Home home;
    Outcome r = home.run("settings set audio.effectsVolume 0.3\nsettings set audio.musicVolume 7\n"
                     "settings set audio.musicVolume loud\nsettings set no.such.key 1\nsettings get audio.musicVolume\n"
                     "settings get audio.effectsVolume\nsettings get\n");
    ASSERT_EQ(r.code, 0) << r.err;
    auto a = r.answers();
    ASSERT_EQ(a.size(), 7u) << r.out;
    EXPECT_TRUE(a[0]["ok"].get<bool>()) << a[0];
    EXPECT_TRUE(a[0]["saved"].get<bool>()) << a[0];
    struct Refused {
        size_t at;
        const char* code;
    };
    for (Refused f : {Refused{1, "out of range"}, Refused{2, "bad data"}, Refused{3, "not found"}}) {
        EXPECT_FALSE(a[f.at]["ok"].get<bool>()) << a[f.at];
        EXPECT_EQ(a[f.at]["code"], f.code) << a[f.at];
    }
    EXPECT_EQ(a[4]["value"], "1");
    EXPECT_FALSE(a[4]["chosen"].get<bool>());
    EXPECT_EQ(a[5]["value"], "0.3");
    EXPECT_TRUE(a[5]["chosen"].get<bool>());
    EXPECT_FALSE(a[6]["ok"].get<bool>());   // usage

    const Json file = Json::parse(readFile(home.config() / "settings.json"));
    EXPECT_EQ(file, Json::parse(R"({"audio": {"effectsVolume": 0.3}})")) << file;
    auto v = values(home, {"audio.effectsVolume", "audio.musicVolume"});
    EXPECT_EQ(v["audio.effectsVolume"], "0.3");
    EXPECT_EQ(v["audio.musicVolume"], "1");
}

// --set and --quality last one run: nothing is written for them, not even when the player then
// changes another option (the file then holds that option alone).
TEST(Options, CommandLineOverridesWriteNothing) {
    Home home;
    Outcome r = home.run("settings get audio.musicVolume\nsettings get render.quality\n",
                     {"--set", "audio.musicVolume=0.2", "--quality", "high"});
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(r.answers().size(), 2u) << r.out;
    EXPECT_EQ(r.answers()[0]["value"], "0.2");
    EXPECT_EQ(r.answers()[1]["value"], "high");
    EXPECT_FALSE(fs::exists(home.config() / "settings.json"));

    Outcome chosen = home.run("settings set audio.effectsVolume 0.5\n", {"--set", "audio.musicVolume=0.2"});
    ASSERT_EQ(chosen.code, 0) << chosen.err;
    EXPECT_EQ(Json::parse(readFile(home.config() / "settings.json")), Json::parse(R"({"audio": {"effectsVolume": 0.5}})"));
    auto v = values(home, {"audio.musicVolume", "audio.effectsVolume"});
    EXPECT_EQ(v["audio.musicVolume"], "1");
    EXPECT_EQ(v["audio.effectsVolume"], "0.5");
}

// A player's file that cannot be read is an error line and the defaults hold; it stays as it is
// until the player changes an option, and is then kept beside the new file. A file with one bad
// entry keeps its good ones.
TEST(Options, BrokenFilesAreErrorLinesAndDefaultsHold) {
    Home home;
    fs::create_directories(home.config());
    const std::string corrupt = "{\"audio\": {\"musicVolume\": 0.4,";
    std::ofstream(home.config() / "settings.json") << corrupt;
    std::ofstream(home.config() / "bindings.json") << R"({"throttle": {"keys": ["NoSuchKey"]}})";
    std::string err;
    auto v = values(home, {"audio.musicVolume"}, &err);
    EXPECT_EQ(v["audio.musicVolume"], "1");
    EXPECT_NE(err.find("settings.json"), std::string::npos) << err;
    EXPECT_NE(err.find("bindings.json"), std::string::npos) << err;
    EXPECT_EQ(readFile(home.config() / "settings.json"), corrupt);   // read, not touched

    Outcome change = home.run("settings set audio.effectsVolume 0.6\n");
    ASSERT_EQ(change.code, 0) << change.err;
    EXPECT_EQ(readFile(home.config() / "settings.json.unreadable"), corrupt);
    EXPECT_EQ(Json::parse(readFile(home.config() / "settings.json")), Json::parse(R"({"audio": {"effectsVolume": 0.6}})"));

    std::ofstream(home.config() / "settings.json", std::ios::trunc)
        << R"({"audio": {"musicVolume": 5, "effectsVolume": 0.4}, "render": {"quality": "medium"}})";
    v = values(home, {"audio.musicVolume", "audio.effectsVolume", "render.quality"}, &err);
    EXPECT_EQ(v["audio.musicVolume"], "1");
    EXPECT_EQ(v["audio.effectsVolume"], "0.4");
    EXPECT_EQ(v["render.quality"], "medium");
    EXPECT_NE(err.find("audio.musicVolume"), std::string::npos) << err;
    // The refused entry is not the player's choice: the next write drops it and keeps the rest.
    ASSERT_EQ(home.run("settings set input.touchScale 0.8\n").code, 0);
    EXPECT_EQ(Json::parse(readFile(home.config() / "settings.json")),
              Json::parse(R"({"audio": {"effectsVolume": 0.4}, "render": {"quality": "medium"}, "input": {"touchScale": 0.8}})"));
}

// With no absolute home or config folder the choice lasts the run: one error line, nothing written.
TEST(Options, NoConfigFolderKeepsNothing) {
    Home home;
    Outcome r = home.run("settings set audio.musicVolume 0.5\nsettings get audio.musicVolume\n",
                     {"--data-dir", (home.root / "data").string()}, {{"HOME", ""}, {"XDG_CONFIG_HOME", ""}});
    ASSERT_EQ(r.code, 0) << r.err;
    auto a = r.answers();
    ASSERT_EQ(a.size(), 2u) << r.out;
    EXPECT_TRUE(a[0]["ok"].get<bool>());
    EXPECT_FALSE(a[0]["saved"].get<bool>());
    EXPECT_EQ(a[1]["value"], "0.5");
    size_t lines = 0;
    for (size_t at = r.err.find("player's options"); at != std::string::npos; at = r.err.find("player's options", at + 1)) ++lines;
    EXPECT_EQ(lines, 1u) << r.err;
    EXPECT_FALSE(fs::exists(home.root / "config"));
    EXPECT_FALSE(fs::exists(home.root / ".config"));
}
