// The real `kerbside` program, run headless with scripts, as a newcomer or CI runs it.
#include "platform/core/log.h"
#include "scratch_home.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

using apptest::readFile;
using Result = apptest::Outcome;

// A newline at the end of the text adds no empty last entry, so "a\nb\n" gives two lines and empty
// text gives none. The answer counts in the tests depend on this.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// A temp home for one run: XDG folders inside it and no display.
class Sandbox : public apptest::ScratchHome {
public:
    // Runs kerbside with these arguments; `stdinText` goes to its standard input. It starts in
    // `cwd` when one is named, else in the test's own folder.
    Result run(const std::vector<std::string>& args, const std::string& stdinText = "",
               const std::map<std::string, std::string>& env = {}, const fs::path& cwd = {}) {
        std::vector<std::string> argv = {KB_KERBSIDE};
        argv.insert(argv.end(), args.begin(), args.end());
        return ScratchHome::run(argv, stdinText, env, cwd);
    }
};

// Picks out the lines that count as errors: those that begin with "error: " (rfind with position 0
// tests only the start), those holding "ERROR" anywhere, and "runtime error", the wording of the
// undefined behaviour sanitizer's reports.
std::vector<std::string> errorLines(const std::string& err) {
    std::vector<std::string> e;
    for (const std::string& l : lines(err))
        if (l.rfind("error: ", 0) == 0 || l.find("ERROR") != std::string::npos || l.find("runtime error") != std::string::npos)
            e.push_back(l);
    return e;
}

}  // namespace

// The sample script a newcomer runs: every answer is one JSON line, errors do not stop the run.
TEST(Program, SampleScriptAnswersEveryCommand) {
    Sandbox box;
    std::string script = std::string(KB_ASSETS_DIR) + "/samples/hello.kbs";
    Result r = box.run({"--headless", "--data-dir", (box.root / "prefs").string(), "--script", script});
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<Json> a = r.answers();
    int commands = 0;
    for (const std::string& l : lines(readFile(script)))
        if (l.find_first_not_of(" \t") != std::string::npos && l[l.find_first_not_of(" \t")] != '#') ++commands;
    ASSERT_EQ(int(a.size()), commands) << r.out << r.err;

    // Answers are keyed by the exact text of their script line. A command that occurs twice keeps
    // its last answer, and a key that differs from the script by one character finds a null value,
    // so editing hello.kbs means editing these keys too.
    std::map<std::string, Json> byCommand;
    size_t i = 0;
    for (const std::string& l : lines(readFile(script))) {
        if (l.empty() || l[0] == '#') continue;
        byCommand[l] = a[i++];
    }
    EXPECT_TRUE(byCommand["load hello"]["ok"].get<bool>()) << byCommand["load hello"];
    EXPECT_EQ(byCommand["frames 60"]["frames"], 60);
    EXPECT_NEAR(byCommand["get Cube rotation"]["rotation"][1].get<double>(), 90.0, 0.5);   // 60 updates at 90 deg/s
    EXPECT_EQ(byCommand["field @SampleCounter SampleCounter.panel"]["value"], "Canvas/Panel");
    EXPECT_TRUE(byCommand["click Canvas/Panel/Plus"]["ok"].get<bool>()) << byCommand["click Canvas/Panel/Plus"];
    EXPECT_EQ(byCommand["field Cube SampleCounter.count"]["value"], 42);
    EXPECT_EQ(byCommand["get Canvas/Panel/Count text"]["text"], "Count: 42");
    EXPECT_EQ(byCommand["get Canvas/Panel/Fuel fill"]["fill"], 0.75);
    EXPECT_EQ(byCommand["get Canvas/Panel active"]["active"], false);
    // Half a second at the 1/60 s frame step is 30 frames.
    EXPECT_EQ(byCommand["seconds 0.5"]["frames"], 30);
    // The 0 in the command is the fallback for a missing key. The prefs folder is new, so an
    // answer of 1 shows that the value was stored during this same run.
    EXPECT_EQ(byCommand["prefs get-int SampleRuns 0"]["value"], 1);
    EXPECT_FALSE(byCommand["get Nowhere active"]["ok"].get<bool>());
    EXPECT_TRUE(byCommand["quit"]["ok"].get<bool>());
    bool sawBackKey = false;
    for (const Json& l : byCommand["log"]["lines"]) sawBackKey = sawBackKey || l["text"] == "sample: back key";
    EXPECT_TRUE(sawBackKey) << byCommand["log"];
    EXPECT_TRUE(fs::exists(box.root / "prefs" / "prefs.sqlite3"));
}

TEST(Program, PrefsPersistAcrossRunsInTheDataDir) {
    Sandbox box;
    std::string dir = (box.root / "save").string();
    // Sound is stored as 0 and then deleted. The second run asks for it with fallback 1, so
    // getting 1 shows that the deletion was saved too; a surviving entry would answer 0.
    Result first = box.run({"--headless", "--scene", "hello", "--data-dir", dir},
                           "prefs set-int Cash 150\nprefs set-float BigAir 3.25\nprefs set-int Sound 0\nprefs delete Sound\n");
    ASSERT_EQ(first.code, 0) << first.err;
    // This run uses the --data-dir=DIR spelling where the first used two arguments, so both forms
    // must lead to the same store.
    Result second = box.run({"--headless", "--scene", "hello", "--data-dir=" + dir},
                            "prefs get-int Cash 100\nprefs get-float BigAir\nprefs get-int Sound 1\n");
    ASSERT_EQ(second.code, 0) << second.err;
    auto a = second.answers();
    ASSERT_EQ(a.size(), 3u) << second.out;
    EXPECT_EQ(a[0]["value"], 150);
    // 3.25 is exact in binary floating point, so plain equality is enough after the trip through
    // the store and JSON.
    EXPECT_EQ(a[1]["value"], 3.25);
    EXPECT_EQ(a[2]["value"], 1);
    // Without --data-dir the store lives in the XDG data folder.
    box.run({"--headless", "--scene", "hello"}, "prefs set-int Cash 7\n");
    // The program adds its own "kerbside" folder under the XDG data folder, while a folder given
    // with --data-dir holds the store directly.
    EXPECT_TRUE(fs::exists(box.root / "data" / "kerbside" / "prefs.sqlite3"));
}

TEST(Program, CorruptStoreIsMovedAsideAndTheRunGoesOn) {
    Sandbox box;
    fs::path dir = box.root / "save";
    fs::create_directories(dir);
    // 4096 bytes of 'x' lack the header a SQLite file starts with, so this cannot be opened as a
    // database.
    std::ofstream(dir / "prefs.sqlite3") << std::string(4096, 'x');
    Result r = box.run({"--headless", "--scene", "hello", "--data-dir", dir.string()}, "prefs get-int Cash 100\n");
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(r.answers().size(), 1u);
    // The fallback comes back because the run continues with a new, empty store.
    EXPECT_EQ(r.answers()[0]["value"], 100);
    // Only the start of the new name is checked; whatever follows "corrupt-" is left open.
    EXPECT_NE(r.err.find("moved it to " + (dir / "prefs.sqlite3.corrupt-").string()), std::string::npos) << r.err;
    // The closing message names the log file, which holds the same line.
    fs::path logFile = box.root / "state" / "kerbside" / "kerbside.log";
    EXPECT_NE(r.err.find(logFile.string()), std::string::npos) << r.err;
    EXPECT_NE(readFile(logFile).find("was corrupt; moved it to"), std::string::npos);
}

TEST(Program, FlagsAndFallbacks) {
    Sandbox box;
    Result help = box.run({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("--script FILE"), std::string::npos);
    Result version = box.run({"--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out.rfind("kerbside ", 0), 0u);

    // Bad command lines: unknown flags, missing values, a contradictory pair and malformed
    // numbers. The numbers include forms the C parsing functions would let through, such as a
    // leading space, trailing letters and a minus sign on an unsigned value. 18446744073709551616
    // is 2^64, one more than a 64-bit unsigned integer can hold.
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {"--nonsense"}, {"--width"}, {"--width", "wide"}, {"--frames", "-2"}, {"--set", "novalue"},
             {"--headless", "--fullscreen"}, {"--bench", "nosuchbench"}, {"--frames", "1e3"}, {"--frames", "5xyz"},
             {"--width", " 640"}, {"--seed", "-1"}, {"--seed", "0x10"}, {"--seed", "18446744073709551616"},
             {"--bench", "traffic", "--seconds", "NaN"}, {"--bench", "traffic", "--seconds", "inf"},
             {"--bench", "traffic", "--seconds", "1e30"}, {"--bench", "traffic", "--seconds", "5xyz"},
             {"--bench", "traffic", "--dt", "NaN"}, {"--bench", "traffic", "--cars", "1e3"},
             {"--bench", "traffic", "--cars"}, {"--bench", "traffic", "--seed", "010x"},
             {"--bench", "traffic", "--frame-times"}}) {
        Result r = box.run(bad);
        // Exit code 2 stands for a command line the program refuses, and it must print nothing on
        // standard output, where a reader expects only answers.
        EXPECT_EQ(r.code, 2) << bad[0];
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    Result missing = box.run({"--headless", "--script", (box.root / "none.kbs").string()});
    EXPECT_NE(missing.code, 0);
    EXPECT_NE(missing.err.find("cannot read the script"), std::string::npos);
    Result folder = box.run({"--headless", "--script", box.root.string()});
    EXPECT_EQ(folder.code, 2);
    EXPECT_NE(folder.err.find("is a folder"), std::string::npos) << folder.err;

    // No home and no data folder: the run stops with a line naming the flag, and writes nothing to /tmp.
    Result homeless = box.run({"--headless", "--frames", "1"}, "", {{"HOME", ""}, {"XDG_DATA_HOME", ""}, {"XDG_STATE_HOME", ""}});
    EXPECT_EQ(homeless.code, 2);
    EXPECT_NE(homeless.err.find("--data-dir"), std::string::npos) << homeless.err;
    // The same empty environment, but with the folder named: --data-dir alone is enough to run
    // without a home.
    Result named = box.run({"--headless", "--frames", "1", "--data-dir", (box.root / "given").string()}, "prefs get-int Cash\n",
                           {{"HOME", ""}, {"XDG_DATA_HOME", ""}, {"XDG_STATE_HOME", ""}});
    EXPECT_EQ(named.code, 0) << named.err;
    EXPECT_TRUE(fs::exists(box.root / "given" / "prefs.sqlite3"));

    // No display and no --headless: one clear line, then the same headless run.
    Result fallback = box.run({"--frames", "5", "--scene", "hello"});
    EXPECT_EQ(fallback.code, 0) << fallback.err;
    EXPECT_NE(fallback.err.find("no display found"), std::string::npos) << fallback.err;

    // --set reaches the settings; --scene picks the first scene.
    Result set = box.run({"--headless", "--scene", "hello", "--set", "app.frameDelta=0.05"}, "frames 20\nget Cube rotation\n");
    ASSERT_EQ(set.code, 0) << set.err;
    auto a = set.answers();
    ASSERT_EQ(a.size(), 2u);
    // The tolerance is far below one 0.05 s step, so a frame too many or too few fails.
    EXPECT_NEAR(a[0]["time"].get<double>(), 1.0, 1e-4);   // 20 frames of 0.05 s
    // One update fewer than the frames run. The tolerance of 1 degree is smaller than one 4.5
    // degree update, so 20 updates, 90 degrees, would fail.
    EXPECT_NEAR(a[1]["rotation"][1].get<double>(), 85.5, 1.0);   // 19 updates of 4.5 degrees
}

// --assets points at another assets folder: its settings name the first scene.
// The traffic bench's per-frame file: one line a frame of pass seconds and vehicle-steps;
// a file it cannot write fails the run after the figures.
TEST(Program, TrafficBenchWritesItsFrameTimes) {
    Sandbox box;
    const fs::path file = box.root / "frames.txt";
    Result r = box.run({"--headless", "--bench", "traffic", "--cars", "20", "--seconds", "0.5", "--frame-times", file.string()});
    ASSERT_EQ(r.code, 0) << r.err;
    // The figures are the last line of standard output, so other lines may come before them.
    const Json figures = Json::parse(lines(r.out).back());
    const std::vector<std::string> rows = lines(readFile(file));
    // Must hold before the mean below is compared, since that divides by the number of rows.
    ASSERT_EQ(rows.size(), size_t(figures["frames"].get<int>()));
    double seconds = 0;
    long long steps = 0;
    for (const std::string& row : rows) {
        std::istringstream in(row);
        double t = -1;
        long long n = -1;
        // Both numbers must parse; the time comes first and the step count second.
        ASSERT_TRUE(in >> t >> n) << row;
        EXPECT_GE(t, 0);
        EXPECT_GE(n, 0);
        seconds += t;
        steps += n;
    }
    // Checked on the sum because a single frame may have no steps.
    EXPECT_GT(steps, 0);
    // Ties the file to the printed figures: 30 rows adding up to 0.06 s would be a mean of 2 ms.
    // The tight tolerance also requires the file to carry enough digits.
    EXPECT_NEAR(seconds / double(rows.size()) * 1000.0, figures["pass_ms_mean"].get<double>(), 1e-6);

    Result folder = box.run({"--headless", "--bench", "traffic", "--cars", "5", "--seconds", "0.1", "--frame-times",
                             box.root.string()});
    // A file that cannot be written gives 1, apart from the 2 used for a refused command line. A
    // folder as the target makes the write fail for any user, root included.
    EXPECT_EQ(folder.code, 1);
    EXPECT_NE(folder.err.find("cannot write"), std::string::npos) << folder.err;
}

TEST(Program, AssetsFolderAndItsSettings) {
    Sandbox box;
    fs::path assets = box.root / "assets";
    // An output stream does not create folders, so both levels must exist before the files are
    // written.
    fs::create_directories(assets / "samples");
    std::ofstream(assets / "settings.json") << R"({"app": {"firstScene": "mini", "frameDelta": 0.1}})";
    std::ofstream(assets / "samples" / "mini.json") << R"({"objects": [{"name": "Thing", "transform": {"position": [1, 2, 3]}}]})";
    // No --scene is given, so "Thing" can be found only if firstScene was read from these
    // settings. The 0.1 s step comes from there too: 10 frames make 1.0 s.
    Result r = box.run({"--headless", "--assets", assets.string()}, "frames 10\nget Thing position\n");
    ASSERT_EQ(r.code, 0) << r.err;
    auto a = r.answers();
    ASSERT_EQ(a.size(), 2u) << r.out;
    EXPECT_NEAR(a[0]["time"].get<double>(), 1.0, 1e-4);
    // The JSON library compares integers and floating point numbers by value, so 1.0 in the answer
    // equals 1 here.
    EXPECT_EQ(a[1]["position"], Json::array({1, 2, 3}));
}

// A relative assets folder, named by --assets or KB_ASSETS, is the one under the folder the
// program starts in, taken once: the scene files under it load (not "a1/a1/scenes/...").
TEST(Program, RelativeAssetsFolderIsTakenFromTheStartingFolderOnce) {
    Sandbox box;
    fs::path assets = box.root / "a1";
    fs::create_directories(assets / "scenes");
    std::ofstream(assets / "settings.json") << R"({"app": {"firstScene": "Probe"}})";
    std::ofstream(assets / "scenes" / "Probe.json") << R"({"objects": [{"name": "Thing"}]})";
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
    };
    const Case cases[] = {{{"--assets", "a1"}, {}},
                          {{"--assets=./a1/"}, {}},
                          {{"--assets", "elsewhere/../a1"}, {}},
                          {{}, {{"KB_ASSETS", "a1"}}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "KB_ASSETS=a1" : c.args.back());
        std::vector<std::string> args = {"--headless"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Result r = box.run(args, "frames 2\nget Thing active\nload Probe\nframes 1\nget Thing active\n", c.env,
                           box.root);
        ASSERT_EQ(r.code, 0) << r.err;
        auto a = r.answers();
        ASSERT_EQ(a.size(), 5u) << r.out;
        EXPECT_EQ(a[1]["active"], true) << a[1];
        EXPECT_TRUE(a[2]["ok"].get<bool>()) << a[2];
        EXPECT_EQ(a[4]["active"], true) << a[4];
        EXPECT_TRUE(errorLines(r.err).empty()) << r.err;
    }
}

// Every setting is declared with its type and range: a --set of an unknown key or of a value the
// key cannot take stops the run before it starts, naming the key; a good one is taken.
TEST(Program, SetRefusesUnknownKeysAndBadValues) {
    Sandbox box;
    struct Case {
        const char* assignment;
        const char* named;   // what the refusal names
    };
    const Case cases[] = {
        {"render.qualty=high", "render.qualty"},    {"app.frameDelta=1e300", "app.frameDelta"},
        {"net.feedMaxBytes=1e300", "net.feedMaxBytes"}, {"net.maxRedirects=1.5", "net.maxRedirects"},
        {"device.graphicsTier=1e300", "device.graphicsTier"}, {"device.graphicsTier=3", "device.graphicsTier"},
        {"render.quality=fancy", "render.quality"},  {"java.enabled=yes", "java.enabled"},
        {"app.frameDelta=nan", "app.frameDelta"},     {"app=1", "app"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.assignment);
        Result r = box.run({"--headless", "--scene", "hello", "--frames", "1", "--set", c.assignment});
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    Result ok = box.run({"--headless", "--scene", "hello", "--set", "render.quality=HIGH", "--set", "net.maxRedirects=2",
                         "--set", "java.enabled=false", "--set", "crossPromo.feedURL=http://127.0.0.1:1/ad/1.json"},
                        "frames 1\n");
    EXPECT_EQ(ok.code, 0) << ok.err;
    EXPECT_TRUE(errorLines(ok.err).empty()) << ok.err;
}

// In the settings file an unknown key or a bad value is an error line naming it, and the
// default holds: the run goes on.
TEST(Program, BadEntriesInTheSettingsFileAreErrorLinesAndDefaults) {
    Sandbox box;
    fs::path assets = box.root / "assets";
    fs::create_directories(assets / "samples");
    std::ofstream(assets / "settings.json")
        << R"({"app": {"firstScene": "mini", "frameDelta": 1e300, "titel": "x"}, "net": {"maxRedirects": 1.5}})";
    std::ofstream(assets / "samples" / "mini.json") << R"({"objects": [{"name": "Thing"}]})";
    Result r = box.run({"--headless", "--assets", assets.string()}, "frames 60\n");
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(r.answers().size(), 1u) << r.out;
    EXPECT_NEAR(r.answers()[0]["time"].get<double>(), 1.0, 1e-4);   // 60 frames of the default 1/60 s
    for (const char* key : {"app.frameDelta", "app.titel", "net.maxRedirects"})
        EXPECT_NE(r.err.find(key), std::string::npos) << key << "\n" << r.err;
    EXPECT_EQ(errorLines(r.err).size(), 3u) << r.err;
}

// --help lists every setting with its type, default and a line of help; the shipped file
// names only declared keys.
TEST(Program, HelpListsTheSettings) {
    Sandbox box;
    Result help = box.run({"--help"});
    ASSERT_EQ(help.code, 0);
    std::map<std::string, std::string> listed;   // key -> its line, from the section of settings
    bool inSettings = false;
    for (const std::string& l : lines(help.out)) {
        if (l.rfind("Settings", 0) == 0) inSettings = true;
        else if (inSettings && l.rfind("  ", 0) != 0) inSettings = false;
        std::istringstream in(l);
        std::string key;
        if (inSettings && l.rfind("  ", 0) == 0 && in >> key) listed[key] = l;
    }
    auto lineOf = [&](const std::string& key) { return listed.count(key) ? listed.at(key) : std::string(); };
    EXPECT_NE(lineOf("app.frameDelta").find("float"), std::string::npos) << lineOf("app.frameDelta");
    EXPECT_NE(lineOf("render.quality").find("auto|low|medium|high"), std::string::npos) << lineOf("render.quality");
    EXPECT_NE(lineOf("net.feedMaxBytes").find("1048576"), std::string::npos) << lineOf("net.feedMaxBytes");
    std::function<void(const Json&, const std::string&)> walk = [&](const Json& j, const std::string& prefix) {
        for (auto it = j.begin(); it != j.end(); ++it) {
            const std::string key = prefix.empty() ? it.key() : prefix + "." + it.key();
            if (it->is_object()) {
                walk(*it, key);
            } else {
                EXPECT_TRUE(listed.count(key)) << key << " is not in --help";
            }
        }
    };
    walk(Json::parse(readFile(fs::path(KB_ASSETS_DIR) / "settings.json")), "");
    EXPECT_GE(listed.size(), 30u) << help.out;
    for (const auto& [key, line] : listed) EXPECT_GT(line.size(), key.size() + 20) << "no type or help: " << line;
}

// A relative --assets is taken from the folder the program starts in, once.
TEST(Program, RelativeAssetsFolder) {
    Sandbox box;
    fs::create_directories(box.root / "a1" / "scenes");
    std::ofstream(box.root / "a1" / "settings.json") << R"({"app": {"firstScene": "Mini"}})";
    std::ofstream(box.root / "a1" / "scenes" / "Mini.json") << R"({"objects": [{"name": "Thing", "transform": {"position": [1, 2, 3]}}]})";
    Result r = box.run({"--headless", "--assets", "a1"}, "frames 1\nget Thing position\n", {}, box.root);
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(r.answers().size(), 2u) << r.out;
    EXPECT_EQ(r.answers()[1]["position"], Json::array({1, 2, 3})) << r.err;
    EXPECT_TRUE(errorLines(r.err).empty()) << r.err;
}

// A headless run that has no assets folder or no first scene stops with the reason: 2 for a
// folder named on the command line, 1 otherwise.
TEST(Program, HeadlessRunWithoutItsSceneOrAssetsFails) {
    Sandbox box;
    Result scene = box.run({"--headless", "--scene", "Nowhere", "--frames", "1"});
    EXPECT_EQ(scene.code, 1) << scene.err;
    EXPECT_NE(scene.err.find("Nowhere"), std::string::npos) << scene.err;
    Result flag = box.run({"--headless", "--assets", (box.root / "none").string(), "--frames", "1"});
    EXPECT_EQ(flag.code, 2) << flag.err;
    EXPECT_NE(flag.err.find((box.root / "none").string()), std::string::npos) << flag.err;
    Result env = box.run({"--headless", "--frames", "1"}, "", {{"KB_ASSETS", (box.root / "gone").string()}});
    EXPECT_EQ(env.code, 1) << env.err;
    EXPECT_NE(env.err.find((box.root / "gone").string()), std::string::npos) << env.err;
}

// The shipped settings hold only what the table takes, and the game's readers ask only for
// declared keys with their own type: a run through the menu and the gameplay says nothing of
// the settings.
TEST(Program, ShippedSettingsAndTheirReadersAgreeWithTheTable) {
    Sandbox box;
    Result r = box.run({"--headless"}, "frames 30\nload GamePlay\nframes 120\nquit\n");
    ASSERT_EQ(r.code, 0) << r.err.substr(0, 4000);
    for (const std::string& l : lines(r.err)) EXPECT_EQ(l.find("settings:"), std::string::npos) << l;
}

// CI smoke test: a few hundred frames of the sample scene with no crash and no error line.
TEST(Program, SmokeRunOfTheSampleSceneIsClean) {
    Sandbox box;
    // Seven commands, so seven answers. The checks below use positions, with 1 for the first
    // "frames" and 5 for "log"; a command added in between shifts them.
    Result r = box.run({"--headless", "--scene", "hello"}, "load hello\nframes 300\ncall Cube SampleCounter.Add 1\nkey Escape\nframes 100\nlog\nquit\n");
    ASSERT_EQ(r.code, 0) << r.err;
    auto a = r.answers();
    ASSERT_EQ(a.size(), 7u) << r.out;
    for (const Json& j : a) EXPECT_TRUE(j["ok"].get<bool>()) << j;
    EXPECT_EQ(a[1]["frames"], 300);
    for (const Json& l : a[5]["lines"]) EXPECT_NE(l["level"], "error") << l;
    // Standard error is checked as well as the log answer, because it also covers what is printed
    // after "log" ran, up to the end of the process.
    EXPECT_TRUE(errorLines(r.err).empty()) << r.err;
}

// Every scene the game ships loads and runs 150 headless frames without a crash.
TEST(Program, EveryShippedSceneLoadsAndRuns) {
    fs::path dir = fs::path(KB_ASSETS_DIR) / "scenes";
    std::vector<std::string> names;
    std::error_code ec;
    // With an error_code a missing folder gives an empty loop and not an exception, and the test
    // is then skipped.
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.is_regular_file() && e.path().extension() == ".json") names.push_back(e.path().stem().string());
    if (names.empty()) GTEST_SKIP() << "no scenes under " << dir;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        // A new sandbox for each scene keeps prefs and logs of one scene from affecting the next.
        Sandbox box;
        Result r = box.run({"--headless", "--scene", "hello"}, "load " + name + "\nframes 150\nquit\n");
        EXPECT_EQ(r.code, 0) << r.err.substr(0, 4000);
        auto a = r.answers();
        // An ASSERT returns from the whole test, so a scene that stops answering ends the loop;
        // the trace above names it.
        ASSERT_EQ(a.size(), 3u) << r.out << r.err.substr(0, 4000);
        EXPECT_TRUE(a[0]["ok"].get<bool>()) << a[0];
        EXPECT_TRUE(a[1]["ok"].get<bool>()) << a[1];
    }
}

namespace {

// The log keeps the last few runs, a fresh file each run, and a run that writes a lot moves
// on to a fresh file at the cap, so it never grows for ever.
TEST(Program, LogFileIsRotatedPerRunAndCapped) {
    Sandbox box;
    const fs::path dir = box.root / "state" / "kerbside";
    for (int i = 0; i < 6; ++i) ASSERT_EQ(box.run({"--headless", "--scene", "hello", "--frames", "1"}).code, 0);
    EXPECT_TRUE(fs::exists(dir / "kerbside.log"));
    for (int n = 1; n <= 4; ++n) EXPECT_TRUE(fs::exists(dir / ("kerbside.log." + std::to_string(n)))) << n;
    EXPECT_FALSE(fs::exists(dir / "kerbside.log.5"));
    std::ifstream current(dir / "kerbside.log");
    std::string first;
    std::getline(current, first);
    EXPECT_NE(first.find("starting"), std::string::npos) << first;   // this run's own file

    // Within one run: past the cap the lines go on in a fresh file; at most two old ones stay.
    const std::string path = (box.root / "cap.log").string();
    ASSERT_TRUE(platform::log::openRotatingFile(path, 2, 1000));
    for (int i = 0; i < 100; ++i) platform::log::info("a line of about forty characters, #" + std::to_string(i));
    platform::log::openFile("").ignore();
    EXPECT_LE(fs::file_size(path), 1000u);
    EXPECT_TRUE(fs::exists(path + ".1"));
    EXPECT_TRUE(fs::exists(path + ".2"));
    EXPECT_FALSE(fs::exists(path + ".3"));
    EXPECT_LE(fs::file_size(path + ".1"), 1100u);
}

}  // namespace
