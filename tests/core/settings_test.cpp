// The settings table: every key declared once with its type, range, default and help; the file
// and the command line checked against it; the typed getters that read it.
#include "platform/core/log.h"
#include "platform/core/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace platform;
namespace fs = std::filesystem;

namespace {

fs::path scratch(const std::string& name) {
    const fs::path dir = fs::temp_directory_path() / ("kb_settings_test_" + std::to_string(getpid()));
    fs::create_directories(dir);
    return dir / name;
}

// The keys of these tests, declared as a part of the game declares its own.
const settings::Declare kTestSettings{
    settings::boolKey("test.flag", false, "a switch"),
    settings::intKey("test.count", 3, 0, 10, "a count"),
    settings::floatKey("test.ratio", 0.5, 0, 1, "a share"),
    settings::stringKey("test.name", "none", "a name"),
    settings::wordKey("test.mode", "slow", {"slow", "fast"}, "a mode"),
    settings::intKey("test.tier", 2, 0, 2, "a tier").unsetUntilGiven("found"),
};

}  // namespace

// A file nested far deeper than any settings file is refused whole, with no crash, and the
// values held before stay.
TEST(SettingsFile, DeepNestingIsRefused) {
    settings::clear();
    const fs::path good = scratch("good.json"), deep = scratch("deep.json");
    std::ofstream(good) << R"({"test": {"name": "Before"}})";
    ASSERT_TRUE(settings::load(good.string()));
    {
        std::ofstream out(deep);
        out << R"({"test": {"name": "After"}, "x": )";
        for (int i = 0; i < 70000; ++i) out << "{\"a\":";
        out << "1";
        for (int i = 0; i < 70000; ++i) out << '}';
        out << '}';
    }
    log::Capture cap;
    const Status s = settings::load(deep.string());
    EXPECT_EQ(s.code(), Code::OutOfRange) << s.error();
    EXPECT_EQ(settings::getString("test.name"), "Before");
    EXPECT_EQ(cap.errors().size(), 1u);
    settings::clear();
    fs::remove_all(good.parent_path());
}

// set() is the one checked write by name: it refuses an unknown key or a value the key cannot
// take, with a code saying which, and then leaves the value as it was.
TEST(SettingsTable, SetChecksTheKeyAndTheValue) {
    settings::clear();
    struct Case {
        const char* key;
        const char* text;
        Code code;
        const char* after;   // get(key) afterwards
    };
    const Case cases[] = {
        {"test.cuont", "1", Code::NotFound, nullptr},
        {"test", "1", Code::NotFound, nullptr},
        {"test.count", "7", Code::Ok, "7"},
        {"test.count", "1.5", Code::BadData, "7"},
        {"test.count", "1e0", Code::BadData, "7"},
        {"test.count", " 4", Code::BadData, "7"},
        {"test.count", "11", Code::OutOfRange, "7"},
        {"test.count", "-1", Code::OutOfRange, "7"},
        {"test.count", "1e300", Code::OutOfRange, "7"},
        {"test.count", "99999999999999999999", Code::OutOfRange, "7"},
        {"test.ratio", "0.25", Code::Ok, "0.25"},
        {"test.ratio", "nan", Code::BadData, "0.25"},
        {"test.ratio", "inf", Code::BadData, "0.25"},
        {"test.ratio", "1e300", Code::OutOfRange, "0.25"},
        {"test.ratio", "", Code::BadData, "0.25"},
        {"test.flag", "yes", Code::BadData, "false"},
        {"test.flag", "true", Code::Ok, "true"},
        {"test.mode", "FAST", Code::Ok, "fast"},
        {"test.mode", "fancy", Code::BadData, "fast"},
        {"test.name", "any text = at all", Code::Ok, "any text = at all"},
        {"test.tier", "0", Code::Ok, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.text);
        log::Capture cap;
        const Status s = settings::set(c.key, c.text);
        EXPECT_EQ(s.code(), c.code) << s.error();
        if (!s) {
            EXPECT_NE(s.error().find(c.key), std::string::npos) << s.error();
        }
        EXPECT_TRUE(cap.lines().empty()) << "set() leaves the saying to its caller";
        const Result<std::string> now = settings::get(c.key);
        if (c.after) {
            EXPECT_EQ(now.valueOr("?"), c.after);
        } else {
            EXPECT_EQ(now.code(), Code::NotFound);
        }
    }
    EXPECT_EQ(settings::getInt("test.count"), 7);
    EXPECT_EQ(settings::getFloat("test.ratio"), 0.25);
    EXPECT_TRUE(settings::getBool("test.flag"));
    EXPECT_EQ(settings::getWord("test.mode"), "fast");
    EXPECT_EQ(settings::getString("test.name"), "any text = at all");
    settings::clear();
    EXPECT_EQ(settings::getInt("test.count"), 3);   // the defaults again
    EXPECT_EQ(settings::getWord("test.mode"), "slow");
    EXPECT_FALSE(settings::has("test.tier"));
}

// In a file, each entry the table takes is applied; an unknown key or a bad value is an error
// line naming it, and the key keeps its default.
TEST(SettingsFile, BadEntriesAreErrorLinesAndDefaultsHold) {
    settings::clear();
    const fs::path file = scratch("mixed.json");
    std::ofstream(file) << R"({"test": {"count": 1.5, "ratio": 0.75, "flag": 1, "mode": "Fast", "name": 12,
                                        "tier": 1.0, "cuont": 4, "deeper": {"x": true}},
                               "other": 5})";
    log::Capture cap;
    const Status s = settings::load(file.string());
    EXPECT_EQ(s.code(), Code::BadData);
    EXPECT_NE(s.error().find("6 entries"), std::string::npos) << s.error();
    EXPECT_EQ(settings::getInt("test.count"), 3) << "1.5 is refused, not cut to 1";
    EXPECT_EQ(settings::getFloat("test.ratio"), 0.75);
    EXPECT_FALSE(settings::getBool("test.flag"));
    EXPECT_EQ(settings::getWord("test.mode"), "fast");
    EXPECT_EQ(settings::getString("test.name"), "none");
    EXPECT_EQ(settings::getInt("test.tier"), 1) << "a number with no fraction is that whole number";
    const std::vector<std::string> errors = cap.errors();
    ASSERT_EQ(errors.size(), 6u);
    for (const char* named : {"test.count", "test.flag", "test.name", "test.cuont", "test.deeper.x", "other"}) {
        bool said = false;
        for (const std::string& e : errors) said = said || e.find(named) != std::string::npos;
        EXPECT_TRUE(said) << named;
    }

    // A key under a value that is no object (an unchecked write put it there) cannot be set.
    settings::clear();
    settings::setNumber("test", 1);
    EXPECT_EQ(settings::set("test.count", "4").code(), Code::BadData);
    std::ofstream(file) << R"({"test": {"count": 4}})";
    EXPECT_EQ(settings::load(file.string()).code(), Code::BadData);
    EXPECT_EQ(settings::getInt("test.count"), 3);
    settings::clear();
    fs::remove_all(file.parent_path());
}

// The typed getters always answer what the key can take: a value held that it cannot (an
// unchecked write) is the default with an error line once; asking for a key not declared, or
// with another type's getter, is a programmer error said once.
TEST(SettingsGetters, AnswerOnlyWhatTheKeyTakes) {
    settings::clear();
    {
        log::Capture cap;
        settings::setNumber("test.count", 1e300);
        EXPECT_EQ(settings::getInt("test.count"), 3);
        EXPECT_EQ(settings::getInt("test.count"), 3);
        ASSERT_TRUE(settings::override("test.mode=fancy"));
        EXPECT_EQ(settings::getWord("test.mode"), "slow");
        EXPECT_EQ(settings::getInt("test.count"), 3);
        ASSERT_EQ(cap.errors().size(), 3u);   // each bad value once, again after the write between
        EXPECT_TRUE(cap.containsSubstring("test.mode \"fancy\"")) << cap.errors()[2];
        settings::setNumber("test.tier", 9);
        EXPECT_TRUE(settings::has("test.tier"));
        EXPECT_EQ(settings::getInt("test.tier"), 2);
    }
    log::Capture cap;
    EXPECT_EQ(settings::getInt("test.undeclared"), 0);
    EXPECT_EQ(settings::getString("test.undeclared"), "");
    EXPECT_EQ(settings::getFloat("test.name"), 0.0);
    EXPECT_EQ(cap.errors().size(), 2u);
    EXPECT_TRUE(cap.containsSubstring("test.undeclared is read but not declared"));
    EXPECT_TRUE(cap.containsSubstring("test.name is read as another type"));

    // A second declaration of a name is refused; the first holds.
    settings::declare(settings::intKey("test.count", 9, 0, 99, "again"));
    EXPECT_TRUE(cap.containsSubstring("test.count is declared twice"));
    EXPECT_EQ(settings::getInt("test.count"), 3);
    settings::clear();
}

// --help's table: one line a key with its type and range, its default and its help.
TEST(SettingsTable, DescribeListsEveryKey) {
    const std::string text = settings::describe();
    for (const char* line : {"test.count", "int 0..10 = 3", "a count", "slow|fast = \"slow\"", "float 0..1 = 0.5",
                             "bool = false", "int 0..2 = unset", "(unset: found)"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    EXPECT_EQ(settings::find("test.ratio")->type, settings::Type::Float);
    EXPECT_EQ(settings::find("test.nothing"), nullptr);
}

// A relative assets folder is made absolute once, against the folder the program is in.
TEST(SettingsAssets, RelativeFolderIsResolvedOnce) {
    const std::string old = settings::assetsDir();
    EXPECT_TRUE(fs::path(old).is_absolute()) << old;
    settings::setAssetsDir("some/assets/");
    EXPECT_EQ(settings::assetsDir(), (fs::current_path() / "some/assets").string());
    EXPECT_EQ(settings::assetPath("scenes/A.json"), (fs::current_path() / "some/assets/scenes/A.json").string());
    settings::setAssetsDir("/abs/./x/../y");
    EXPECT_EQ(settings::assetsDir(), "/abs/y");
    settings::setAssetsDir(old);
}
