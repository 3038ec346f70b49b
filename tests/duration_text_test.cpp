#include "base/duration_text.h"

#include <gtest/gtest.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "base/number.h"

namespace zarvel {
namespace {

const std::string kMicro = "\xC2\xB5s";  // U+00B5 MICRO SIGN, not the Greek mu

TEST(UnitFor, SwitchesAtOneMillisecondAndOneSecond) {
    const struct {
        double seconds;
        TimeUnit unit;
    } cases[] = {
        {0.0, TimeUnit::Microseconds},
        {1e-9, TimeUnit::Microseconds},
        {999e-6, TimeUnit::Microseconds},
        {std::nextafter(1e-3, 0.0), TimeUnit::Microseconds},
        {1e-3, TimeUnit::Milliseconds},
        {0.5, TimeUnit::Milliseconds},
        {std::nextafter(1.0, 0.0), TimeUnit::Milliseconds},
        {1.0, TimeUnit::Seconds},
        {86400.0, TimeUnit::Seconds},
        {-5e-6, TimeUnit::Microseconds},
        {-2e-3, TimeUnit::Milliseconds},
        {-1.0, TimeUnit::Seconds},
    };
    for (const auto& c : cases) EXPECT_EQ(UnitFor(c.seconds), c.unit) << c.seconds;
}

TEST(TimeUnit, SecondsPerUnitAndSymbols) {
    const struct {
        TimeUnit unit;
        double seconds;
        std::string symbol;
    } cases[] = {
        {TimeUnit::Microseconds, 1e-6, kMicro},
        {TimeUnit::Milliseconds, 1e-3, "ms"},
        {TimeUnit::Seconds, 1.0, "s"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SecondsPer(c.unit), c.seconds);
        EXPECT_EQ(UnitSymbol(c.unit), c.symbol);
    }
}

struct DurationCase {
    double seconds;
    std::string point;  // with "." as the decimal point
    std::string comma;  // with ","
};

const DurationCase kDurations[] = {
    {250e-6, "250 " + kMicro, "250 " + kMicro},
    {1.5e-3, "1.5 ms", "1,5 ms"},
    {12.3, "12.3 s", "12,3 s"},
    {999e-6, "999 " + kMicro, "999 " + kMicro},
    {0.9994e-3, "999 " + kMicro, "999 " + kMicro},
    {0.9996e-3, "1 ms", "1 ms"},
    {std::nextafter(1e-3, 0.0), "1 ms", "1 ms"},
    {1e-3, "1 ms", "1 ms"},
    {0.9994, "999 ms", "999 ms"},
    {0.99951, "1 s", "1 s"},
    {0.0, "0 " + kMicro, "0 " + kMicro},
    {-0.0, "0 " + kMicro, "0 " + kMicro},
    {1e-6, "1 " + kMicro, "1 " + kMicro},
    {12.5e-6, "12.5 " + kMicro, "12,5 " + kMicro},
    {100e-6, "100 " + kMicro, "100 " + kMicro},
    {1.5e-7, "0.15 " + kMicro, "0,15 " + kMicro},
    {1e-9, "0.001 " + kMicro, "0,001 " + kMicro},
    {1.23456e-3, "1.23 ms", "1,23 ms"},
    {1.23456e-5, "12.3 " + kMicro, "12,3 " + kMicro},
    {0.1, "100 ms", "100 ms"},
    {0.0205, "20.5 ms", "20,5 ms"},
    {1234.5, "1230 s", "1230 s"},
    {86400.0, "86400 s", "86400 s"},
    {1e22, "10000000000000000000000 s", "10000000000000000000000 s"},
    {-2.5e-3, "-2.5 ms", "-2,5 ms"},
    {-0.9996e-3, "-1 ms", "-1 ms"},
};

TEST(DurationText, RoundsToThreeDigitsInTheUnitThatFits) {
    for (const auto& c : kDurations) {
        EXPECT_EQ(DurationText(c.seconds), c.point) << c.seconds;
        EXPECT_EQ(DurationText(c.seconds, ","), c.comma) << c.seconds;
    }
}

TEST(DurationText, TakesAnyDecimalSeparator) {
    EXPECT_EQ(DurationText(1.5e-3, "\xD9\xAB"),
              "1\xD9\xAB"
              "5 ms");  // U+066B ARABIC DECIMAL SEPARATOR
    EXPECT_EQ(DurationText(1.5e-3, ""), "15 ms");
}

TEST(RoundStep, IsTheSmallestRoundStepNotBelow) {
    const struct {
        double rough;
        double step;
    } cases[] = {
        {1.0, 1.0},
        {1.1, 2.0},
        {2.0, 2.0},
        {2.1, 2.5},
        {2.5, 2.5},
        {2.6, 5.0},
        {5.0, 5.0},
        {5.1, 10.0},
        {7.0, 10.0},
        {10.0, 10.0},
        {0.3, 0.5},
        {0.2, 0.2},
        {0.21, 0.25},
        {0.25, 0.25},
        {std::nextafter(0.25, 0.0), 0.25},
        {std::nextafter(0.25, 1.0), 0.5},
        {0.0011, 0.002},
        {0.002, 0.002},
        {0.0025, 0.0025},
        {4.9e-5, 5e-5},
        {1e-6, 1e-6},
        {1.2e-6, 2e-6},
        {240.0, 250.0},
        {260.0, 500.0},
        {std::nextafter(1000.0, 0.0), 1000.0},
        {1000.0, 1000.0},
        {1001.0, 2000.0},
        {1e9 + 1, 2e9},
        {2.5e15, 2.5e15},
    };
    for (const auto& c : cases) EXPECT_EQ(RoundStep(c.rough), c.step) << c.rough;
}

TEST(RoundStep, AnyRoughStepOverManyDecades) {
    std::mt19937_64 random(11);
    std::uniform_real_distribution<double> decades(-12.0, 12.0);
    for (int i = 0; i < 20000; ++i) {
        const double rough = std::pow(10.0, decades(random));
        const double step = RoundStep(rough);
        EXPECT_GE(step, rough);
        EXPECT_LE(step, 2.0 * rough);
        // The shortest text of the step has 1, 2, 2.5 or 5 before its exponent.
        char text[64];
        char* end = std::to_chars(text, text + sizeof text, step, std::chars_format::scientific).ptr;
        std::string mantissa(text, std::find(text, end, 'e'));
        EXPECT_TRUE(mantissa == "1" || mantissa == "2" || mantissa == "2.5" || mantissa == "5")
            << rough << " gives " << std::string(text, end);
    }
}

struct TickCase {
    double value;
    double step;
    std::string point;
    std::string comma;
};

const TickCase kTicks[] = {
    {0.75, 0.25, "0.75", "0,75"},
    {0.5, 0.25, "0.50", "0,50"},
    {0.0, 0.25, "0.00", "0,00"},
    {7.5, 2.5, "7.5", "7,5"},
    {5.0, 2.5, "5.0", "5,0"},
    {15.0, 5.0, "15", "15"},
    {0.004, 0.002, "0.004", "0,004"},
    {3 * 0.1, 0.1, "0.3", "0,3"},
    {3 * 0.00005, 0.00005, "0.00015", "0,00015"},
    {1234.5, 0.5, "1234.5", "1234,5"},
    {1e6, 2e5, "1000000", "1000000"},
    {1e22, 1e21, "10000000000000000000000", "10000000000000000000000"},
    {0.0, 5.0, "0", "0"},
    {-0.0, 5.0, "0", "0"},
    {-0.0, 0.25, "0.00", "0,00"},
    {-1e-17, 0.25, "0.00", "0,00"},
    {-0.4, 5.0, "0", "0"},
    {-0.5, 0.25, "-0.50", "-0,50"},
    {-2.5, 2.5, "-2.5", "-2,5"},
    {-15.0, 5.0, "-15", "-15"},
};

TEST(TickText, HasThePlacesTheStepNeeds) {
    for (const auto& c : kTicks) {
        EXPECT_EQ(TickText(c.value, c.step), c.point) << c.value << " step " << c.step;
        EXPECT_EQ(TickText(c.value, c.step, ","), c.comma) << c.value << " step " << c.step;
    }
}

TEST(TickText, AxesOfEveryStepReadBackWithEqualPlaces) {
    for (double rough = 1e-7; rough < 1e7; rough *= 1.7) {
        const double step = RoundStep(rough);
        std::size_t places = std::string::npos;
        for (int i = -6; i <= 6; ++i) {
            const double tick = i * step;
            const std::string text = TickText(tick, step);
            EXPECT_EQ(text.find_first_of("eE"), std::string::npos) << text;
            EXPECT_NE(text.rfind("-0", 0) == 0 && i == 0, true) << text;
            EXPECT_NEAR(ParseLeadingNumber(text), tick, step * 1e-6) << text;
            const std::size_t point = text.find('.');
            const std::size_t textPlaces = point == std::string::npos ? 0 : text.size() - point - 1;
            if (places == std::string::npos) places = textPlaces;
            EXPECT_EQ(textPlaces, places) << text << " step " << step;
        }
    }
}

// The texts are built without the C library's number formatting, so the
// locale the program runs in does not change them.
TEST(DurationAndTickTexts, AreTheSameInEveryLocale) {
    const std::string before = std::setlocale(LC_ALL, nullptr);
    for (const char* name : {"C", "de_DE.UTF-8", "fr_FR.UTF-8", "en_US.UTF-8"}) {
        if (!std::setlocale(LC_ALL, name)) continue;
        for (const auto& c : kDurations) EXPECT_EQ(DurationText(c.seconds), c.point) << name;
        for (const auto& c : kTicks) EXPECT_EQ(TickText(c.value, c.step, ","), c.comma) << name;
    }
    std::setlocale(LC_ALL, before.c_str());
}

}  // namespace
}  // namespace zarvel

namespace zarvel {
namespace {

// The parts of a sample beside its DurationText: its unit, and the places its
// three digits take there.
TEST(DurationTextIn, ThePartsOfASampleInItsUnitAndPlaces) {
    struct Case {
        double sample;
        TimeUnit unit;
        int places;
        double part;
        const char* decimalPoint;
        const char* text;
    };
    const Case cases[] = {
        {0.0257, TimeUnit::Milliseconds, 1, 0.0002, ".", "0.2 ms"},
        {0.0257, TimeUnit::Milliseconds, 1, 0.0253, ",", "25,3 ms"},
        {0.0257, TimeUnit::Milliseconds, 1, 0.0, ".", "0 ms"},
        {0.0009996, TimeUnit::Milliseconds, 2, 0.00012, ".", "0.12 ms"},  // "1 ms", three digits 1.00
        {0.00025, TimeUnit::Microseconds, 0, 0.00007, ".", "70 \xC2\xB5s"},
        {0.000001234, TimeUnit::Microseconds, 2, 0.0000005, ".", "0.5 \xC2\xB5s"},
        {123.0, TimeUnit::Seconds, 0, 0.4, ".", "0 s"},
        {2.5, TimeUnit::Seconds, 2, 2.0, ".", "2 s"},
        {0.999, TimeUnit::Milliseconds, 0, 0.5004, ".", "500 ms"},
        {0.0, TimeUnit::Microseconds, 0, 0.0, ".", "0 \xC2\xB5s"},
    };
    for (const Case& c : cases) {
        const DurationLayout layout = LayoutOf(c.sample);
        EXPECT_EQ(layout.unit, c.unit) << c.sample;
        EXPECT_EQ(layout.places, c.places) << c.sample;
        EXPECT_EQ(DurationTextIn(c.part, layout, c.decimalPoint), c.text) << c.sample;
    }
}

// A duration as a person types it, and what is no duration.
TEST(ParseDurationText, ReadsSecondsOrANumberWithItsUnit) {
    struct Case {
        const char* text;
        std::optional<double> seconds;
    };
    const Case cases[] = {
        {"0.002", 0.002},
        {"2", 2.0},
        {"1ms", 0.001},
        {"1 ms", 0.001},
        {"  1.5 ms  ", 0.0015},
        {"500us", 0.0005},
        {"500 \xC2\xB5s", 0.0005},  // the micro sign
        {"500\xCE\xBCs", 0.0005},   // the Greek mu
        {"1.5s", 1.5},
        {"2e-3", 0.002},
        {"2e-3 s", 0.002},
        {"0", 0.0},
        {"0ms", 0.0},
        {"-0", 0.0},
        {".5ms", 0.0005},
        {"", std::nullopt},
        {" ", std::nullopt},
        {"ms", std::nullopt},
        {"abc", std::nullopt},
        {"-1ms", std::nullopt},
        {"1 min", std::nullopt},
        {"1m", std::nullopt},
        {"1 m s", std::nullopt},
        {"1ns", std::nullopt},
        {"1ms2", std::nullopt},
        {"1,5ms", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"1e999", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<double> read = ParseDurationText(c.text);
        EXPECT_EQ(read, c.seconds) << '"' << c.text << '"';
        if (read) {
            EXPECT_FALSE(std::signbit(*read)) << c.text;
        }
    }
}

}  // namespace
}  // namespace zarvel
