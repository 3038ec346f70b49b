#include "base/decimal_text.h"

#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>

#include "base/clock.h"
#include "base/number.h"

namespace zarvel {
namespace {

TEST(DecimalText, WholeNumbersWithoutBlanksOrLeadingZeros) {
    EXPECT_EQ(DecimalText(0), "0");
    EXPECT_EQ(DecimalText(300), "300");
    EXPECT_EQ(DecimalText(-5), "-5");
    EXPECT_EQ(DecimalText(32766), "32766");
    EXPECT_EQ(DecimalText(std::numeric_limits<long long>::min()), "-9223372036854775808");
}

TEST(SampleText, IsTheShortestTextThatReadsBackToTheSameFloat) {
    EXPECT_EQ(SampleText(0.0f), "0");
    EXPECT_EQ(SampleText(0.5f), "0.5");
    EXPECT_EQ(SampleText(0.1f), "0.1");
    EXPECT_EQ(SampleText(0.0123f), "0.0123");
    EXPECT_EQ(SampleText(1e-05f), "1e-05");
    EXPECT_EQ(SampleText(12.75f), "12.75");

    // Every float read back through the settings' parser gives itself.
    for (float value : {1.17549435e-38f, 3.40282347e+38f, 0.00098765f, 2.5e-7f, 1234.5678f, 0.3f,
                        std::nextafter(0.0123f, 1.0f)}) {
        std::string text = SampleText(value);
        EXPECT_EQ(static_cast<float>(ParseLeadingNumber(text)), value) << text;
        // No shorter text would do.
        for (int digits = 1; digits < 9; ++digits) {
            char shorter[64];
            auto end =
                std::to_chars(shorter, shorter + sizeof shorter, value, std::chars_format::general, digits)
                    .ptr;
            if (std::string(shorter, end).size() < text.size()) {
                EXPECT_NE(std::strtof(std::string(shorter, end).c_str(), nullptr), value) << text;
            }
        }
    }
}

TEST(ValueText, ASampleTextReadAsADoubleKeepsItsText) {
    for (float sample : {0.0123f, 1e-05f, 0.00456789f, 3.0f}) {
        std::string text = SampleText(sample);
        EXPECT_EQ(ValueText(ParseLeadingNumber(text)), text);
    }
}

TEST(ElapsedSeconds, TakesTheDifferenceInTicksThenConverts) {
    Clock::time_point t0{std::chrono::nanoseconds(86'399'999'000'000LL)};
    EXPECT_EQ(ElapsedSeconds(t0, t0 + std::chrono::nanoseconds(1'500'000)), 0.0015f);
    EXPECT_EQ(ElapsedSeconds(t0, t0 + std::chrono::nanoseconds(1)), 1e-9f);
    EXPECT_EQ(ElapsedSeconds(t0, t0), 0.0f);
    // A late reading resolves as finely as an early one.
    Clock::time_point late{std::chrono::hours(24 * 400)};
    EXPECT_EQ(ElapsedSeconds(late, late + std::chrono::microseconds(250)), 0.00025f);
}

TEST(ElapsedSeconds, TheClockNeverGoesBack) {
    Clock::time_point previous = Clock::now();
    for (int i = 0; i < 1000; ++i) {
        Clock::time_point now = Clock::now();
        EXPECT_GE(ElapsedSeconds(previous, now), 0.0f);
        previous = now;
    }
}

// The text read back as a C-locale reader does, whatever locale the test runs in (std::stod
// takes the locale's decimal sign).
double ReadBack(const std::string& text) {
    double value = std::numeric_limits<double>::quiet_NaN();
    const auto read = std::from_chars(text.data(), text.data() + text.size(), value);
    EXPECT_TRUE(read.ec == std::errc() && read.ptr == text.data() + text.size()) << text;
    return value;
}

TEST(PlainValueText, IsTheShortestTextWithoutAnExponent) {
    struct Case {
        double value;
        const char* text;
    };
    for (Case c : {Case{2000, "2000"}, Case{100000, "100000"}, Case{1e14, "100000000000000"},
                   Case{1e21, "1e+21"}, Case{1e-7, "1e-07"}, Case{0.5, "0.5"}, Case{1e-05, "0.00001"},
                   Case{-33554432, "-33554432"}, Case{0, "0"}}) {
        EXPECT_EQ(PlainValueText(c.value), c.text) << c.value;
        EXPECT_EQ(ReadBack(PlainValueText(c.value)), c.value);
    }
    EXPECT_EQ(ValueText(100000), "1e+05");  // what the shortest text would have been
}

}  // namespace
}  // namespace zarvel
