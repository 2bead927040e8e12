// The console in-process, on a small scene built in code.
#include "app/app.h"
#include "app/sample.h"
#include "common/bindings.h"
#include "platform/core/log.h"
#include "platform/core/settings.h"
#include "platform/input/input.h"
#include "platform/scene/scene.h"
#include "platform/scene/scenes.h"
#include "platform/storage/prefs.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <sstream>
#include <string>
#include <vector>

using namespace platform;
using Json = nlohmann::json;

namespace {

// Holder (SampleCounter, panel -> Holder/Panel)
//   Panel
//   Arm/Hand
// Other (inactive, SampleCounter)
void buildFixture() {
    GameObject* holder = GameObject::create("Holder");
    GameObject* panel = GameObject::create("Panel");
    panel->transform().setParent(&holder->transform());
    GameObject* arm = GameObject::create("Arm");
    arm->transform().setParent(&holder->transform());
    arm->transform().setLocalPosition({1, 2, 3});
    GameObject* hand = GameObject::create("Hand");
    // Hand's own offset is left at zero, so it sits on Arm, and a later test reads Arm's {1, 2, 3}
    // as Hand's position.
    hand->transform().setParent(&arm->transform(), false);
    auto* counter = holder->addComponent<app::SampleCounter>();
    counter->panel = panel;
    counter->spinSpeed = 90.0f;
    // A second carrier of SampleCounter, so that a lookup by type has a choice to make and a
    // lookup by path has an inactive object to reach.
    GameObject* other = GameObject::create("Other");
    other->addComponent<app::SampleCounter>()->spinSpeed = 0;
    other->setActive(false);
}

// Gives each test a new engine and a console built on it, with ConsoleFixture already loaded by
// the console's own load command. A test sends lines through run, checks the JSON that comes back,
// and often compares it with the engine's state read directly. Scene builders, prefs, input, the
// time scale and the recent log belong to the process, not to the fixture object, so SetUp and
// TearDown put them back to a known state around each test.
class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        app::registerAllComponents();
        SceneManager::registerBuilder("ConsoleFixture", buildFixture);
        // The store starts without keys and leaves no file behind. Tests that expect Cash to be
        // absent rely on this.
        prefs::openInMemory();
        Input::reset();
        installGameBindings();
        // Drops lines that earlier tests logged, so they can't turn up in this test's answers.
        log::takeRecent();
        engine = std::make_unique<Engine>();
        engine->addSubsystem<InputSystem>(InputSystem::Config{false});
        console = std::make_unique<app::Console>(*engine);
        // A fatal failure here makes GoogleTest skip the test body, which would be meaningless
        // without the scene.
        ASSERT_TRUE(run("load ConsoleFixture")["ok"].get<bool>());
    }
    void TearDown() override {
        // The console was given a reference to the engine, so it goes first.
        console.reset();
        engine.reset();
        SceneManager::unregisterBuilder("ConsoleFixture");
        // One test sets the scale to 0. Resetting it here holds even if that test ends early;
        // otherwise game time would stand still in the next one.
        Time::setTimeScale(1);
        Input::reset();
        // Tests that open a store on disk close it themselves, so this may be the second close in
        // a row.
        prefs::close();
    }
    // Sends one line and parses the answer. An answer must not hold a line break, because
    // runStream writes one answer a line and its readers split on that. Json::parse throws on an
    // empty string, so lines that answer nothing, such as blanks and comments, have to go to
    // execute directly.
    Json run(const std::string& line) {
        std::string answer = console->execute(line);
        EXPECT_EQ(answer.find('\n'), std::string::npos);
        return Json::parse(answer);
    }

    std::unique_ptr<Engine> engine;
    std::unique_ptr<app::Console> console;
};

}  // namespace

// Each bad line must answer ok false with an error that holds the given part. The lines share one
// console, so a command that upset its state would show in the cases after it or in the checks at
// the end.
TEST_F(ConsoleTest, BadCommandsAnswerAnErrorAndTheRunGoesOn) {
    struct Case {
        const char* line;
        const char* errorPart;
    };
    // Many of the numbers are spellings a lenient parser would take: strtod reads 0x1p-1 as 0.5,
    // and inf and nan as values, while a parser that stops at the first bad character would get
    // something out of 010x and 1.5. 99999999999 is all digits but lies beyond the 32-bit maximum
    // of 2147483647.
    const std::vector<Case> cases = {
        {"bogus 1 2", "unknown command"},
        {"frames", "usage: frames"},
        {"frames -3", "usage: frames"},
        {"frames ten", "usage: frames"},
        {"seconds -1", "usage: seconds"},
        {"load NoSuchScene", "unknown scene"},
        {"get Nowhere active", "no object at \"Nowhere\""},
        {"get Holder colour", "usage: get"},
        {"get @NoSuchType active", "no component type"},
        {"get @Transform text", "ext"},
        {"call Holder SampleCounter.Nope", "no method \"Nope\""},
        {"call Holder Missing.Add 1", "has no Missing"},
        {"call Holder SampleCounter.Add many", "SampleCounter.Add"},
        {"call Holder SampleCounterAdd", "usage: call"},
        {"field Holder SampleCounter.nope", "no field \"nope\""},
        {"field Holder/Arm SampleCounter.count", "has no SampleCounter"},
        {"key Banana", "unknown key"},
        {"key W sideways", "usage: key"},
        {"axis throttle lots", "not a number"},
        {"axis rocket 1", "unknown axis"},
        {"axis yaw off", "unknown axis"},   // the same rule as for a value
        {"axis throttle 0x1p-1", "not a number"},
        {"frames 0x10", "usage: frames"},
        {"frames 1e3", "usage: frames"},
        {"seconds 1e30", "usage: seconds"},
        {"seconds inf", "usage: seconds"},
        {"prefs set-int Cash 010x", "not a 32-bit integer"},
        {"prefs set-int Cash 1.5", "not a 32-bit integer"},
        {"prefs set-int Cash 99999999999", "not a 32-bit integer"},
        {"prefs set-float BigAir nan", "not a finite number"},
        {"prefs set-int Cash", "usage: prefs set-int"},
        {"prefs frob Cash", "unknown prefs operation"},
        {"get \"Holder active", "unterminated"},
        {"log extra", "usage: log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Json j = run(c.line);
        EXPECT_FALSE(j["ok"].get<bool>());
        // Fatal, because taking a string out of a missing or non-string error on the next line
        // would throw.
        ASSERT_TRUE(j["error"].is_string());
        EXPECT_NE(j["error"].get<std::string>().find(c.errorPart), std::string::npos) << j["error"];
    }
    // None of the refused set-int lines may have stored part of its value, such as the 1 of 1.5.
    EXPECT_FALSE(prefs::hasKey("Cash"));
    EXPECT_TRUE(run("frames 1")["ok"].get<bool>());
    // Blank and comment lines answer an empty string, not a JSON object, so a script may hold them
    // without getting extra answers.
    EXPECT_EQ(console->execute("   "), "");
    EXPECT_EQ(console->execute("# a comment"), "");
}

// Four lines go in and exactly four answers must come out. The second line is 3 * 65536 = 196608
// bytes long; if its tail were read as further lines, there would be more answers and the later
// indexes would shift.
TEST_F(ConsoleTest, ALineOverTheCapIsAnsweredWithAnErrorAndSkipped) {
    // One over-long line between two good ones: memory stays bounded, the run goes on.
    std::string big(app::Console::kMaxLineBytes * 3, 'x');
    std::istringstream in("frames 1\n" + big + "\nframes 2\n" + std::string(app::Console::kMaxLineBytes, 'y') + "\n");
    std::ostringstream out;
    console->runStream(in, out);
    std::vector<Json> answers;
    std::istringstream lines(out.str());
    for (std::string l; std::getline(lines, l);) answers.push_back(Json::parse(l));
    // Fatal, since the checks below index the answers.
    ASSERT_EQ(answers.size(), 4u) << out.str();
    EXPECT_TRUE(answers[0]["ok"].get<bool>());
    EXPECT_FALSE(answers[1]["ok"].get<bool>());
    EXPECT_NE(answers[1]["error"].get<std::string>().find("at most 65536 bytes"), std::string::npos);
    EXPECT_EQ(answers[2]["frames"], 2);
    EXPECT_FALSE(answers[3]["ok"].get<bool>());   // exactly the cap: an ordinary (unknown) command
    EXPECT_NE(answers[3]["error"].get<std::string>().find("unknown command"), std::string::npos);
    // The limit is not only runStream's: execute refuses the same line when given it directly.
    EXPECT_FALSE(run(big)["ok"].get<bool>());
}

// The builder is registered as ConsoleFixture, so ./ConsoleFixture loads only if the name is
// normalised before the lookup. The answer and the scene manager then both give the normalised
// form, not the one typed.
TEST_F(ConsoleTest, SceneNamesAreNormalised) {
    Json j = run("load ./ConsoleFixture");
    EXPECT_TRUE(j["ok"].get<bool>()) << j;
    EXPECT_EQ(j["scene"], "ConsoleFixture");
    EXPECT_EQ(SceneManager::activeSceneName(), "ConsoleFixture");
    // The empty segment is dropped and b/.. cancels out. This is done on the text alone: the test
    // creates neither folder.
    EXPECT_EQ(SceneManager::canonicalName("a//b/../ConsoleFixture"), "a/ConsoleFixture");
    EXPECT_EQ(SceneManager::canonicalName("../Garage"), "../Garage");   // left as given, and refused
    EXPECT_FALSE(run("load ../Garage")["ok"].get<bool>());
}

TEST_F(ConsoleTest, PathsFieldsAndCalls) {
    // @Type finds the carrier, preferring active objects; a reference field answers with a path.
    Json j = run("field @SampleCounter SampleCounter.panel");
    ASSERT_TRUE(j["ok"].get<bool>()) << j;
    EXPECT_EQ(j["path"], "Holder");
    EXPECT_EQ(j["value"], "Holder/Panel");
    EXPECT_EQ(run("get Other active")["active"], false);   // inactive objects are found by path too

    EXPECT_TRUE(run("call Holder SampleCounter.Add 41")["ok"].get<bool>());
    EXPECT_TRUE(run("call Holder SampleCounter.Increment")["ok"].get<bool>());
    // 41 from Add and 1 from Increment. The count lives in the component, so it carries over from
    // one command to the next without a frame between them.
    EXPECT_EQ(run("field Holder SampleCounter.count")["value"], 42);
    EXPECT_TRUE(run("call Holder SampleCounter.Reset")["ok"].get<bool>());
    EXPECT_EQ(run("field Holder SampleCounter.count")["value"], 0);

    j = run("get Holder/Arm/Hand position");
    EXPECT_EQ(j["position"], Json::array({1, 2, 3}));

    // Spinning at 90 degrees a second: a quarter turn after one second of frames.
    j = run("seconds 1");
    // With no frame runner set, a second is a fixed 60 frames, so the result doesn't depend on the
    // machine's speed.
    EXPECT_EQ(j["frames"], 60);
    j = run("get Holder rotation");
    // Index 1 is the angle about y. Each of the 60 frames turns 90 / 60 = 1.5 degrees, so the
    // tolerance of 0.5 absorbs rounding but still catches a single frame too many or too few.
    EXPECT_NEAR(j["rotation"][1].get<double>(), 90.0, 0.5) << j;
}

// A window feeds each frame the wall clock's delta: `seconds` runs as many frames as the
// seconds take, counted as the game sees them (a frame longer than the engine's cap
// counts the cap). Runners as a busy window would have them.
TEST_F(ConsoleTest, SecondsInAWindowCountTheDeltasTheFramesWereFed) {
    struct Case {
        float fed;
        const char* seconds;
        int frames;
    };
    // The count is the seconds over the delta: 1 / 0.1 is 10 and 3 / 0.25 is 12. At 0.5 two
    // uncapped frames would fill the second; it takes three because each counts for less. Zero
    // seconds must run no frame at all.
    const Case cases[] = {
        {0.1f, "1", 10},
        {0.25f, "3", 12},
        {0.5f, "1", 3},   // each counts Time::kMaxFrameDelta
        {0.1f, "0", 0},
    };
    for (const Case& c : cases) {
        // The runner ignores the step the console passes in and feeds its own, as a wall clock
        // would. Setting it again on the next pass replaces it.
        console->setFrameRunner([this, fed = c.fed](float) { engine->frame(fed); });
        const float before = Time::time();
        Json j = run(std::string("seconds ") + c.seconds);
        EXPECT_EQ(j["frames"], c.frames) << "seconds " << c.seconds << ", fed " << c.fed;
        // Game time must not run past what was asked for. The extra thousandth allows for float
        // sums, such as ten times 0.1f.
        EXPECT_LE(Time::time() - before, std::stof(c.seconds) + 1e-3f) << "seconds " << c.seconds;
    }
}

TEST_F(ConsoleTest, SecondsEndAtTimeScaleZeroAndKeysReachBehaviours) {
    float before = Time::time();
    // Game time stands still at scale 0, so a seconds command that waited for Time::time() to
    // advance would never return. It has to count the frames' unscaled steps: 0.5 * 60 = 30.
    Time::setTimeScale(0);
    Json j = run("seconds 0.5");
    EXPECT_EQ(j["frames"], 30);
    EXPECT_FLOAT_EQ(Time::time(), before);
    Time::setTimeScale(1);

    // Escape toggles the panel through the behaviour's update.
    EXPECT_EQ(run("get Holder/Panel active")["active"], true);
    EXPECT_TRUE(run("key Escape")["ok"].get<bool>());
    // The panel is switched in update, so a frame has to run between the key and the read.
    run("frames 1");
    EXPECT_EQ(run("get Holder/Panel active")["active"], false);
    // If the tap still counted as a new press in this second frame, the panel would be switched
    // back on.
    run("frames 1");
    EXPECT_EQ(run("get Holder/Panel active")["active"], false);   // a tap toggles once

    EXPECT_EQ(run("axis steer -3")["value"], -1);                 // clamped to the axis range
    EXPECT_FLOAT_EQ(Input::getAxis("steer"), -1.0f);
    // Drops the value set by the console. With no key held, the axis then reads 0.
    run("axis steer off");
    EXPECT_FLOAT_EQ(Input::getAxis("steer"), 0.0f);
    // Unlike a bare key command, down holds the key over the following frames until up is sent.
    // Throttle follows W here without any axis command setting it.
    run("key W down");
    run("frames 2");
    EXPECT_FLOAT_EQ(Input::getAxis("throttle"), 1.0f);
    run("key W up");
    run("frames 1");
    EXPECT_FLOAT_EQ(Input::getAxis("throttle"), 0.0f);
}

TEST_F(ConsoleTest, PrefsLogAndQuit) {
    EXPECT_EQ(run("prefs get-int Cash 100")["value"], 100);
    // The fallback of 100 in the read before was only answered, not stored, or the key would exist
    // now.
    EXPECT_EQ(run("prefs get-int Cash 100")["exists"], false);
    EXPECT_EQ(run("prefs set-int Cash -25")["value"], -25);
    // Read past the console, to show that the command wrote to the store the game itself uses.
    EXPECT_EQ(prefs::getInt("Cash"), -25);
    EXPECT_EQ(run("prefs set-float BigAir 12.5")["value"], 12.5);
    EXPECT_EQ(run("prefs get-float BigAir")["value"], 12.5);
    EXPECT_EQ(run("prefs get-int BigAir 7")["value"], 7);   // a float read as an int is absent
    EXPECT_TRUE(run("prefs delete BigAir")["ok"].get<bool>());
    EXPECT_EQ(run("prefs get-float BigAir 3")["value"], 3);
    // Quotes make one word of a key with spaces; without them the line would split into too many
    // words.
    EXPECT_EQ(run("prefs set-int \"key with spaces\" 5")["key"], "key with spaces");
    EXPECT_EQ(prefs::getInt("key with spaces"), 5);

    // Empties the log of what the commands above may have written, so the count below is exactly
    // the two lines logged here.
    log::takeRecent();
    log::info("first line");
    log::error("second line");
    Json j = run("log");
    ASSERT_EQ(j["lines"].size(), 2u);
    EXPECT_EQ(j["lines"][0]["text"], "first line");
    EXPECT_EQ(j["lines"][1]["level"], "error");
    EXPECT_TRUE(run("log")["lines"].empty());   // only lines since the last read

    // Five lines but three answers: the failed get doesn't stop the stream, the blank line answers
    // nothing, and the line after quit is not run.
    std::istringstream in("frames 1\nget Nowhere active\n\nquit\nframes 5\n");
    std::ostringstream out;
    console->runStream(in, out);
    std::vector<std::string> lines;
    std::istringstream answers(out.str());
    for (std::string l; std::getline(answers, l);) lines.push_back(l);
    ASSERT_EQ(lines.size(), 3u);   // nothing after quit
    EXPECT_FALSE(Json::parse(lines[1])["ok"].get<bool>());
    EXPECT_TRUE(Json::parse(lines[2])["quit"].get<bool>());
    EXPECT_TRUE(console->quitRequested());
    // The quit command reaches the engine too, not just the console's own flag.
    EXPECT_TRUE(engine->quitRequested());
}

TEST_F(ConsoleTest, AFailedStoreWriteAnswersAnError) {
    // mkdtemp writes the final name over the X's in place, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/kb_console_prefs_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    // Replaces the in-memory store from SetUp, since a lock held by another connection needs a
    // database file that both can open.
    ASSERT_TRUE(prefs::open(tmpl));
    // Written before the lock is taken, so there is a known value to find unchanged at the end.
    EXPECT_EQ(run("prefs set-int Cash 5")["value"], 5);
    // Another program holds the write lock past the store's wait: the write fails.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(prefs::path().c_str(), &other), SQLITE_OK);
    // BEGIN EXCLUSIVE takes the lock at once, without waiting for a first write, and keeps it
    // until the ROLLBACK below.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    for (const char* op : {"set-int Cash 7", "delete Cash"}) {
        SCOPED_TRACE(op);
        Json j = run(std::string("prefs ") + op);
        EXPECT_FALSE(j["ok"].get<bool>());
        EXPECT_NE(j.value("error", "").find("\"Cash\""), std::string::npos) << j.dump();
        EXPECT_EQ(j.value("code", ""), codeName(Code::Io)) << j.dump();
    }
    // This transaction wrote nothing; ending it just frees the lock for the read that follows.
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    // Still 5: neither the 7 nor the delete took effect, not even in a value kept in memory.
    EXPECT_EQ(run("prefs get-int Cash")["value"], 5);
    prefs::close();
    std::error_code ec;
    std::filesystem::remove_all(tmpl, ec);
}

// The second load names the scene that is already active, so the active scene's name alone can't
// tell success from failure. The error must come from the load itself.
TEST_F(ConsoleTest, ReloadingTheActiveSceneFromABrokenFileAnswersAnError) {
    char tmpl[] = "/tmp/kb_console_scene_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    // The assets folder is a process-wide setting, so the old one is kept and put back at the end.
    const std::string old = settings::assetsDir();
    settings::setAssetsDir(tmpl);
    std::filesystem::create_directories(std::string(tmpl) + "/scenes");
    const std::string file = std::string(tmpl) + "/scenes/Yard.json";
    // The unnamed stream closes at the end of the statement, so the file is complete before load
    // reads it.
    std::ofstream(file) << R"({"objects": [{"name": "Gate"}]})";
    EXPECT_TRUE(run("load Yard")["ok"].get<bool>());
    std::ofstream(file, std::ios::trunc) << R"({"objects": [{"name": "Gate",, }]})";
    Json j = run("load Yard");
    EXPECT_FALSE(j["ok"].get<bool>()) << j.dump();
    EXPECT_NE(j.value("error", "").find("Yard.json"), std::string::npos) << j.dump();
    EXPECT_EQ(j.value("code", ""), codeName(Code::BadData)) << j.dump();
    // Gate comes from the first, good version of the file. Finding it shows that the broken file
    // was rejected before the running scene was torn down.
    EXPECT_TRUE(run("get Gate active")["ok"].get<bool>()) << "the current scene stays";
    settings::setAssetsDir(old);
    std::error_code ec;
    std::filesystem::remove_all(tmpl, ec);
}

namespace {

// Logs the line it is given when it wakes: a scene whose objects complain.
class Talker : public Behaviour {
public:
    std::string say;
    // The text comes from the scene file, so the field must be filled before awake runs. The Noisy
    // scene below depends on that order.
    void awake() override { log::error(say); }
    void reflect(Fields& f) override {
        Behaviour::reflect(f);
        f("say", say);
    }
};

// A scratch assets folder with a scenes/ folder, restored and removed on leaving.
class ScratchAssets {
public:
    ScratchAssets() {
        char tmpl[] = "/tmp/kb_console_assets_XXXXXX";
        if (mkdtemp(tmpl)) m_dir = tmpl;
        m_old = settings::assetsDir();
        settings::setAssetsDir(m_dir);
        std::filesystem::create_directories(m_dir + "/scenes");
    }
    // Runs when the test body ends, before the fixture's TearDown. The setting is restored before
    // the folder goes, and the error_code form of remove_all reports a failure without throwing
    // from a destructor.
    ~ScratchAssets() {
        settings::setAssetsDir(m_old);
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    void scene(const std::string& name, const std::string& json) const {
        std::ofstream(m_dir + "/scenes/" + name + ".json", std::ios::trunc) << json;
    }

private:
    std::string m_dir, m_old;
};

}  // namespace

// Whether a load went through is the scene manager's answer, not a reading of the log:
// a refused file answers its reason, and a scene that loads while its objects log a
// line that reads like a refusal still answers ok.
TEST_F(ConsoleTest, SceneLoadsAreAnsweredFromTheSceneManager) {
    // Needed before Noisy loads, because a scene file names its components by type. NoSuchThing
    // stays unregistered, and that alone is what spoils Broken.
    registerComponent<Talker>("Talker");
    ScratchAssets assets;
    assets.scene("Broken", R"({"objects": [{"name": "Gate", "components": [{"type": "NoSuchThing"}]}]})");
    Json j = run("load Broken");
    EXPECT_FALSE(j["ok"].get<bool>()) << j.dump();
    // This is a reference to the last load's outcome, so it is read in full before Noisy is
    // loaded.
    const SceneManager::LoadOutcome& done = SceneManager::lastLoad();
    EXPECT_EQ(done.scene, "Broken");
    ASSERT_FALSE(done.status);
    // The console adds only the scene's name in front; the reason is the manager's own text.
    EXPECT_EQ(j.value("error", ""), "scene \"Broken\" did not load: " + done.status.error());
    EXPECT_EQ(done.status.code(), Code::BadData);
    EXPECT_EQ(j.value("code", ""), codeName(Code::BadData));
    EXPECT_NE(j.value("error", "").find("NoSuchThing"), std::string::npos) << j.dump();
    EXPECT_TRUE(run("get Holder active")["ok"].get<bool>()) << "the current scene stays";

    const std::string lookalike = "Scene \"Noisy\" was not loaded; the current scene stays";
    // The text itself holds quotes around Noisy. Json(...).dump() escapes them and adds the outer
    // quotes, so the file stays valid JSON.
    assets.scene("Noisy", R"({"objects": [{"name": "Gate", "components": [{"type": "Talker", "fields": {"say": )" +
                              Json(lookalike).dump() + "}}]}]}");
    j = run("load Noisy");
    ASSERT_TRUE(j["ok"].get<bool>()) << j.dump();
    EXPECT_EQ(j["scene"], "Noisy");
    EXPECT_EQ(j["errors"], Json::array({lookalike})) << "a loaded scene still lists what its objects said";
    EXPECT_TRUE(run("get Gate active")["ok"].get<bool>());
}

// A refused write answers the store's own reason, word for word.
TEST_F(ConsoleTest, ARefusedWriteAnswersTheStoresReason) {
    char tmpl[] = "/tmp/kb_console_prefs_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    ASSERT_TRUE(prefs::open(tmpl));
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(prefs::path().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    // Asks the store directly under the same lock, to get the reason the console's answer is then
    // compared with.
    const Status direct = prefs::setFloat("BigAir", 2.0f);
    ASSERT_FALSE(direct);
    Json j = run("prefs set-float BigAir 2");
    EXPECT_FALSE(j["ok"].get<bool>());
    EXPECT_EQ(j.value("error", ""), direct.error());
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    // The same command succeeds once the lock is gone, so the refusal came from the lock and not
    // from the command's words.
    EXPECT_EQ(run("prefs set-float BigAir 2")["value"], 2);
    prefs::close();
    std::error_code ec;
    std::filesystem::remove_all(tmpl, ec);
}

TEST_F(ConsoleTest, CallAnswersWhatTheMethodReturns) {
    ASSERT_TRUE(run("call Holder SampleCounter.Add 41")["ok"].get<bool>());
    struct Case {
        const char* method;
        Json value;
    };
    const std::vector<Case> cases = {
        {"Count", 41},
        {"Describe", "Count: 41"},
        {"IsEven", false},
        {"Spin", 90},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        Json j = run(std::string("call Holder SampleCounter.") + c.method);
        ASSERT_TRUE(j["ok"].get<bool>()) << j.dump();
        EXPECT_EQ(j["value"], c.value);   // a text is no number, false is no 0
    }
    // Takes the count from 41 to 42, so IsEven must now give the other answer.
    run("call Holder SampleCounter.Increment");
    EXPECT_EQ(run("call Holder SampleCounter.IsEven")["value"], true);
    EXPECT_FALSE(run("call Holder SampleCounter.Reset").contains("value")) << "a void method answers no value";
}

// --help's console part comes from the same table that runs the commands.
TEST_F(ConsoleTest, HelpListsEveryCommand) {
    const std::string help = app::usage();
    // With an empty table the loop below would check nothing and still pass.
    ASSERT_FALSE(app::Console::commands().empty());
    for (const app::Console::Command& c : app::Console::commands()) {
        SCOPED_TRACE(c.name);
        // The line break and two spaces tie the match to the start of a help line, so a name that
        // merely occurs in another command's text doesn't count.
        std::string form = std::string("\n  ") + c.name;
        if (*c.shape) form += std::string(" ") + c.shape;
        EXPECT_NE(help.find(form), std::string::npos) << help;
        EXPECT_NE(help.find(c.help), std::string::npos);
        // Running quit would ask the engine to stop in the middle of the loop.
        if (std::string(c.name) == "quit") continue;
        // Every listed command is one the console knows (with no words it may want more).
        Json j = run(c.name);
        EXPECT_EQ(j.value("error", "").find("unknown command"), std::string::npos) << j.dump();
    }
    EXPECT_EQ(run("help")["usage"], help);
}
