// The one strict number reader of flags and console arguments.
#include "platform/core/parse.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

using namespace platform;

// Checks that text becomes a number only when the whole of it is a number within the caller's
// limits, and that a refusal comes back as an empty optional. One test covers signed and unsigned
// integers, the other reals; both put accepted and refused spellings through the parser.
TEST(Parse, IntegersAreWholeDecimalAndInRange) {
    struct Case {
        const char* text;
        bool ok;
        long long value;
    };
    for (const Case& c : {Case{"0", true, 0}, Case{"42", true, 42}, Case{"-7", true, -7}, Case{"010", true, 10},
                          Case{"100", true, 100}, Case{"101", false, 0}, Case{"-11", false, 0}, Case{"", false, 0},
                          Case{"1e3", false, 0}, Case{"5xyz", false, 0}, Case{" 5", false, 0}, Case{"5 ", false, 0},
                          Case{"+5", false, 0}, Case{"0x10", false, 0}, Case{"99999999999999999999", false, 0},
                          Case{"3.0", false, 0}}) {
        // Both bounds are inclusive: 100 is taken, while 101 and -11 are well-formed integers
        // refused for range alone.
        auto v = parse::integer(c.text, -10, 100);
        EXPECT_EQ(v.has_value(), c.ok) << '"' << c.text << '"';
        if (c.ok && v) {
            EXPECT_EQ(*v, c.value) << c.text;
        }
    }
    EXPECT_EQ(parse::unsignedInteger("18446744073709551615"), UINT64_MAX);
    EXPECT_EQ(parse::unsignedInteger("010"), 10u);   // decimal, never octal
    for (const char* bad : {"18446744073709551616", "-1", "0x10", "", "1 "})
        EXPECT_FALSE(parse::unsignedInteger(bad).has_value()) << bad;
    EXPECT_FALSE(parse::unsignedInteger("11", 10).has_value());
}

TEST(Parse, RealsAreWholeFiniteAndInRange) {
    EXPECT_EQ(parse::number("0.25", 0, 1), 0.25);
    EXPECT_EQ(parse::number("1e-2", 0, 1), 0.01);
    EXPECT_EQ(parse::number("-1", -1, 1), -1.0);
    // The last two are plain reals refused only by the limits, whereas 1e400 is already too large
    // for a double.
    for (const char* bad : {"NaN", "nan", "inf", "-inf", "infinity", "1e30", "1e400", "5xyz", "", " 1", "0x1p-2", "2", "-2"})
        EXPECT_FALSE(parse::number(bad, -1, 1).has_value()) << bad;
}
