#include "base/number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace zarvel {
namespace {

struct ParseCase {
    std::string text;
    double expected;
};

TEST(ParseLeadingNumber, TakesTheNumberAtTheStartAndIgnoresTheRest) {
    const ParseCase cases[] = {
        {"2000", 2000},
        {"300", 300},
        {"  12", 12},
        {"\t7", 7},
        {"-3", -3},
        {"+4", 4},
        {"1e3", 1000},
        {"1E3", 1000},
        {"2.5e-1", 0.25},
        {"1.5e", 1.5},
        {"1.5e+", 1.5},
        {"12abc", 12},
        {".5", 0.5},
        {"+.5e1", 5},
        {"5.", 5},
        {"-0.0078125", -0.0078125},
        {"0.0234375", 0.0234375},
        {"12 34", 12},
        {"1,5", 1},
        {"inf", 0},
        {"-inf", 0},
        {"infinity", 0},
        {"nan", 0},
        {"NaN", 0},
        {"0x10", 0},
        {"", 0},
        {"abc", 0},
        {".", 0},
        {"-", 0},
        {"+", 0},
        {"e5", 0},
        {"-.e1", 0},
        {" - 5", 0},
        {"1e-400", 0},
        {"0e99999999999999999999", 0},
        {"300.5", 300.5},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseLeadingNumber(c.text), c.expected) << '"' << c.text << '"';
    }
}

TEST(ParseLeadingNumber, NumbersTooLargeForADoubleAreInfinite) {
    EXPECT_EQ(ParseLeadingNumber("1e400"), std::numeric_limits<double>::infinity());
    EXPECT_EQ(ParseLeadingNumber("-1e400"), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(ParseLeadingNumber(std::string(400, '9')), std::numeric_limits<double>::infinity());
    EXPECT_EQ(ParseLeadingNumber("0.000001e400"), std::numeric_limits<double>::infinity());
    EXPECT_EQ(ParseLeadingNumber("1e99999999999999999999"), std::numeric_limits<double>::infinity());
    EXPECT_EQ(ParseLeadingNumber("1.7976931348623157e308"), std::numeric_limits<double>::max());
}

TEST(ScanLeadingNumber, ReportsHowFarTheNumberReaches) {
    EXPECT_EQ(ScanLeadingNumber("  12abc").length, 4u);
    EXPECT_EQ(ScanLeadingNumber("1.5e").length, 3u);
    EXPECT_EQ(ScanLeadingNumber("abc").length, 0u);
    EXPECT_EQ(ScanLeadingNumber("0x10").length, 1u);
}

TEST(ParseWholeNumber, AcceptsOnlyOneFiniteNumber) {
    EXPECT_EQ(ParseWholeNumber("0"), 0.0);
    EXPECT_EQ(ParseWholeNumber("1.25e-05"), 1.25e-05);
    EXPECT_EQ(ParseWholeNumber(" -3 "), -3.0);
    for (const char* text : {"", " ", "abc", "12abc", "1e400", "inf", "nan", "0x10", "1 2"}) {
        EXPECT_FALSE(ParseWholeNumber(text)) << '"' << text << '"';
    }
}

// One value, what each rounding gives: a number, or {} for an overflow.
struct RoundCase {
    double value;
    std::optional<long> int16;
    std::optional<long> int32;
};

std::optional<long> Widened(auto rounded) { return rounded ? std::optional<long>(*rounded) : std::nullopt; }

TEST(RoundToInt16AndInt32, RoundHalvesToEvenAndReportOverflow) {
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    const RoundCase cases[] = {
        {0.5, 0, 0},
        {1.5, 2, 2},
        {2.5, 2, 2},
        {3.5, 4, 4},
        {-0.5, 0, 0},
        {-1.5, -2, -2},
        {-2.5, -2, -2},
        {2.4999, 2, 2},
        {2.5001, 3, 3},
        {-2.5001, -3, -3},
        {301, 301, 301},
        {32767, 32767, 32767},
        {32767.4, 32767, 32767},
        {32767.5, {}, 32768},
        {32768, {}, 32768},
        {-32768, -32768, -32768},
        {-32768.5, -32768, -32768},
        {-32768.51, {}, -32769},
        {-32769, {}, -32769},
        {128000, {}, 128000},
        {2147483647, {}, 2147483647},
        {2147483647.4, {}, 2147483647},
        {2147483647.5, {}, {}},
        {2147483648.0, {}, {}},
        {-2147483648.0, {}, -2147483648L},
        {-2147483648.5, {}, -2147483648L},
        {-2147483649.0, {}, {}},
        {1e300, {}, {}},
        {kInfinity, {}, {}},
        {-kInfinity, {}, {}},
        {std::nan(""), {}, {}},
    };
    for (const RoundCase& c : cases) {
        EXPECT_EQ(Widened(RoundToInt16(c.value)), c.int16) << c.value;
        EXPECT_EQ(Widened(RoundToInt32(c.value)), c.int32) << c.value;
    }
}

}  // namespace
}  // namespace zarvel
