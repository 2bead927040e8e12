// The field codec: how each kind of field reads a JSON value (the conversions a
// file may rely on, and the errors it gets) and what it writes.
#include "platform/scene/scene_json.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using namespace platform;

namespace {

// Mode has the default underlying type int and Level an unsigned byte, so the write test can tell
// whether a number keeps the signedness of its enum's underlying type.
enum class Mode { Calm = 0, Wild = 3 };
enum class Level : uint8_t { Low = 1, High = 200 };

struct Values {
    bool flag = false;
    int count = 7;
    unsigned big = 0;
    int64_t wide = 0;
    uint8_t small = 0;
    float ratio = 0;
    double precise = 0;
    std::string name;
    Mode mode = Mode::Calm;
    Level level = Level::Low;
    // Starts non-empty on purpose: a successful read of [1, 2] has to replace the 9, not append to
    // it, and a refused read has to leave it there.
    std::vector<int> list{9};
    std::array<float, 3> triple{};
    Vec2 at;
    Color tint;

    // Reading and writing both go through this one function, so the names given here are the JSON
    // keys in both directions. A key in the input that no line here names is refused as an unknown
    // field.
    void reflect(Fields& f) {
        f("flag", flag);
        f("count", count);
        f("big", big);
        f("wide", wide);
        f("small", small);
        f("ratio", ratio);
        f("precise", precise);
        f("name", name);
        f("mode", mode);
        f("level", level);
        f("list", list);
        f("triple", triple);
        f("at", at);
        f("tint", tint);
    }
};

// No references among these fields.
class NoRefs final : public RefIO {
public:
    // The codec asks for a RefIO on every read and write. Values holds no object reference, so
    // these two only fill in the interface.
    Json encode(const Object*) override { return nullptr; }
    Object* decode(const Json&, std::string&) override { return nullptr; }
};

TEST(FieldCodec, EachKindReadsWhatAFileMayHoldAndRefusesTheRest) {
    struct Case {
        const char* json;
        const char* error;                            // empty: the read succeeds
        // Left null in the refused cases. It may only be called on the success path, since calling
        // an empty std::function throws.
        std::function<bool(const Values&)> holds;     // checked on success
    };
    // Several numbers sit where a careless conversion would go wrong. 4294967297 is 2^32 + 1 and
    // would become 1 if cut to 32 bits before the range check; 4294967296 has 32 zero low bits and
    // would turn the flag false. -2147483648.5 is both fractional and below the int range, and the
    // whole-number error wins. In a list error the index counts from 0, so [1] points at "x".
    const Case cases[] = {
        {R"({"flag": true})", "", [](const Values& v) { return v.flag; }},
        {R"({"flag": 2})", "", [](const Values& v) { return v.flag; }},
        {R"({"flag": 0})", "", [](const Values& v) { return !v.flag; }},
        {R"({"flag": "yes"})", "field \"flag\": expected a boolean", nullptr},
        {R"({"count": 2.7})", "field \"count\": expected a whole number, not 2.7", nullptr},
        {R"({"count": 1.5})", "field \"count\": expected a whole number, not 1.5", nullptr},
        {R"({"count": 2.0})", "", [](const Values& v) { return v.count == 2; }},
        {R"({"count": -3})", "", [](const Values& v) { return v.count == -3; }},
        {R"({"count": "3"})", "field \"count\": expected a number", nullptr},
        {R"({"big": 4000000000})", "", [](const Values& v) { return v.big == 4000000000u; }},
        {R"({"wide": -9000000000})", "", [](const Values& v) { return v.wide == -9000000000LL; }},
        {R"({"small": 300})", "field \"small\": 300 is outside the range 0 to 255", nullptr},
        {R"({"count": 4294967297})", "field \"count\": 4294967297 is outside the range -2147483648 to 2147483647", nullptr},
        {R"({"count": 1e300})", "field \"count\": 1e+300 is outside the range -2147483648 to 2147483647", nullptr},
        {R"({"count": -2147483648.5})", "field \"count\": expected a whole number, not -2147483648.5", nullptr},
        {R"({"count": -2147483648.0})", "", [](const Values& v) { return v.count == INT32_MIN; }},
        {R"({"ratio": 1e39})", "field \"ratio\": 1e+39 is outside the range of a float", nullptr},
        {R"({"flag": 4294967296})", "", [](const Values& v) { return v.flag; }},
        {R"({"ratio": 0.1})", "", [](const Values& v) { return v.ratio == 0.1f; }},
        {R"({"precise": 0.1})", "", [](const Values& v) { return v.precise == 0.1; }},
        {R"({"name": 5})", "field \"name\": expected a string", nullptr},
        {R"({"mode": 3})", "", [](const Values& v) { return v.mode == Mode::Wild; }},
        {R"({"mode": 1.5})", "field \"mode\": expected an integer (enum value)", nullptr},
        {R"({"level": 200})", "", [](const Values& v) { return v.level == Level::High; }},
        {R"({"list": [1, 2]})", "", [](const Values& v) { return v.list == std::vector<int>{1, 2}; }},
        {R"({"list": 1})", "field \"list\": expected an array", nullptr},
        {R"({"list": [1, "x"]})", "field \"list\": [1]: expected a number", nullptr},
        {R"({"triple": [5]})", "", [](const Values& v) { return v.triple == std::array<float, 3>{5, 0, 0}; }},
        {R"({"triple": [1, 2, 3, 4]})", "field \"triple\": expected an array of at most 3", nullptr},
        {R"({"at": [1]})", "field \"at\": expected an array of 2 numbers", nullptr},
        {R"({"tint": [1, 0, 0]})", "", [](const Values& v) { return v.tint == Color{1, 0, 0, 1}; }},
        {R"({"tint": [1, 0]})", "field \"tint\": expected [r, g, b] or [r, g, b, a]", nullptr},
        {R"({"nope": 1})", "unknown field \"nope\"", nullptr},
        {R"([1])", "expected an object of fields", nullptr},
    };
    NoRefs io;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        // A fresh object and error string for each case, so that nothing an earlier read stored
        // can make a later case pass.
        Values v;
        std::string err;
        const bool ok = FieldCodec<Values>::read(v, Json::parse(c.json), io, err);
        if (*c.error) {
            EXPECT_FALSE(ok);
            // The message is compared whole, field name and range included, so a change of wording
            // in the codec has to be matched in the table.
            EXPECT_EQ(err, c.error);
            // This matters most for [1, "x"]: its first element is readable, so a codec that
            // filled the field as it went along would leave {1} behind.
            EXPECT_EQ(v.list, std::vector<int>{9}) << "a refused list keeps what it held";
        } else {
            // A failed ASSERT leaves the whole test, so the cases after it do not run. The trace
            // above names the JSON that was being read.
            ASSERT_TRUE(ok) << err;
            EXPECT_TRUE(c.holds(v));
        }
    }
}

TEST(FieldCodec, WritesEachKindAsAFileHoldsIt) {
    Values v;
    v.flag = true;
    v.count = -3;
    v.big = 4000000000u;
    v.wide = -9000000000LL;
    v.small = 44;
    v.ratio = 0.5f;
    // 0.1 is kept for the double. Held as a float and widened, it would be written as
    // 0.10000000149011612, while the 0.5 and 0.25 given to float fields are exact in binary.
    v.precise = 0.1;
    v.name = "n";
    v.mode = Mode::Wild;
    v.level = Level::High;
    v.list = {1, 2};
    v.triple = {1, 2, 3};
    v.at = {0.5f, 0.25f};
    v.tint = {1, 0, 0, 1};
    NoRefs io;
    Json j;
    FieldCodec<Values>::write(v, j, io);
    // The keys come out in alphabetical order, not in the order of reflect, because the JSON
    // object sorts them. Floats with a whole value keep their ".0", and enums are written as
    // numbers.
    EXPECT_EQ(j.dump(),
              R"({"at":[0.5,0.25],"big":4000000000,"count":-3,"flag":true,"level":200,"list":[1,2],"mode":3,)"
              R"("name":"n","precise":0.1,"ratio":0.5,"small":44,"tint":[1.0,0.0,0.0,1.0],"triple":[1.0,2.0,3.0],)"
              R"("wide":-9000000000})");
    // The text above looks the same for signed and unsigned numbers, so the stored kind is checked
    // separately: level follows its uint8_t, and mode stays signed although 3 is positive.
    EXPECT_TRUE(j["big"].is_number_unsigned());
    EXPECT_TRUE(j["level"].is_number_unsigned());
    EXPECT_FALSE(j["mode"].is_number_unsigned());

    // The round trip starts from a default object, and the two JSON values are compared because
    // Values has no equality of its own.
    Values back;
    std::string err;
    ASSERT_TRUE(FieldCodec<Values>::read(back, j, io, err)) << err;
    Json again;
    FieldCodec<Values>::write(back, again, io);
    EXPECT_EQ(again, j);
}

}  // namespace
