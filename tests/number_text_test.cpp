#include "base/number_text.h"

#include <gtest/gtest.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "base/number.h"

namespace zarvel {
namespace {

// The text read back as a C-locale reader does, whatever locale the test runs in.
double ReadBack(const std::string& text) {
    double value = std::numeric_limits<double>::quiet_NaN();
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr NumberSigns kC{".", ""};
constexpr NumberSigns kGerman{",", "."};

// The C library's locale set to each of these in turn, for the length of a
// test: the texts must not change with it. The program runs after
// setlocale(LC_ALL, ""), where snprintf writes "0,00".
const char* const kLocales[] = {"C", "de_DE.UTF-8", "C.UTF-8"};

class InLocale {
public:
    explicit InLocale(const char* name) : before_(std::setlocale(LC_ALL, nullptr)) {
        set_ = std::setlocale(LC_ALL, name) != nullptr;
    }
    ~InLocale() { std::setlocale(LC_ALL, before_.c_str()); }
    InLocale(const InLocale&) = delete;
    InLocale& operator=(const InLocale&) = delete;
    bool Set() const { return set_; }

private:
    std::string before_;
    bool set_ = false;
};

struct SignificantCase {
    double value;
    int digits;
    const char* c;       // in kC
    const char* german;  // in kGerman
};

const SignificantCase kSignificant[] = {
    {0.0, 3, "0", "0"},               // zero itself, no point left behind
    {-0.0, 3, "0", "0"},              // no "-0"
    {45.03, 3, "45", "45"},           // the trailing zero of 45.0 dropped
    {45.03, 4, "45.03", "45,03"},     // four digits keep it
    {2.50, 3, "2.5", "2,5"},          // a trailing zero
    {1.0, 3, "1", "1"},               // two of them
    {0.0045, 3, "0.0045", "0,0045"},  // small values keep their digits
    {9.996, 3, "10", "10"},           // rounds up to the next power of ten
    {99.96, 3, "100", "100"},         // and into the whole numbers
    {0.0099996, 3, "0.01", "0,01"},   // and up past the places
    {3204.4, 3, "3204", "3.204"},     // whole from 100 on, grouped
    {1234567.0, 3, "1234567", "1.234.567"},
    {-1.234, 3, "-1.23", "-1,23"},       // negative
    {-1234.5, 3, "-1234", "-1.234"},     // negative and grouped (half to even)
    {-0.0004, 1, "-0.0004", "-0,0004"},  // one digit
    {kNaN, 3, "-", "-"},                 // not a number
    {std::numeric_limits<double>::infinity(), 3, "inf", "inf"},
};

TEST(SignificantText, DropsTrailingZerosAndRoundsIntoTheNextPlace) {
    for (const char* locale : kLocales) {
        const InLocale in(locale);
        if (!in.Set()) continue;
        for (const SignificantCase& c : kSignificant) {
            EXPECT_EQ(SignificantText(c.value, c.digits, kC), c.c) << locale << " " << c.value;
            EXPECT_EQ(SignificantText(c.value, c.digits, kGerman), c.german) << locale << " " << c.value;
        }
    }
}

TEST(FixedText, KeepsItsPlacesAndGroupsTheWholePart) {
    struct Case {
        double value;
        int places;
        const char* c;
        const char* german;
    };
    const Case cases[] = {
        {10.0, 1, "10.0", "10,0"},  {0.0, 2, "0.00", "0,00"},  {-0.04, 1, "0.0", "0,0"},
        {-0.06, 1, "-0.1", "-0,1"}, {9.96, 1, "10.0", "10,0"}, {12345.678, 2, "12345.68", "12.345,68"},
        {5.0, 0, "5", "5"},         {kNaN, 1, "-", "-"},
    };
    for (const char* locale : kLocales) {
        const InLocale in(locale);
        if (!in.Set()) continue;
        for (const Case& c : cases) {
            EXPECT_EQ(FixedText(c.value, c.places, kC), c.c) << locale << " " << c.value;
            EXPECT_EQ(FixedText(c.value, c.places, kGerman), c.german) << locale << " " << c.value;
        }
    }
}

TEST(WholeText, GroupsByThreesWithTheSeparatorGiven) {
    const std::pair<long long, const char*> cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1.000"},
        {-1000, "-1.000"},
        {123456, "123.456"},
        {1234567, "1.234.567"},
        {std::numeric_limits<long long>::min(), "-9.223.372.036.854.775.808"},
    };
    for (auto [value, text] : cases) EXPECT_EQ(WholeText(value, kGerman), text) << value;
    EXPECT_EQ(WholeText(1234567), "1234567");
}

// A ratio below the stall factor never reads as the factor.
TEST(RuleSideText, ABelowTheRuleNeverReadsAsTheRule) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {9.986, "9.99"}, {9.9996, "9.9996"}, {9.99999999, "9.999999"},
        {22.24, "22.2"}, {10.0, "10.0"},     {10.04, "10.0"},
        {9.94, "9.9"},   {0.0, "0.0"},       {1003.4, "1003.4"},
        {kNaN, "-"},
    };
    for (const Case& c : cases) {
        const std::string text = RuleSideText(c.value, 10.0);
        EXPECT_EQ(text, c.text) << c.value;
        if (c.value < 10.0) {
            EXPECT_LT(ReadBack(text), 10.0) << c.value;
        }
    }
    EXPECT_EQ(RuleSideText(9.986, 10.0, kGerman), "9,99");
    // Ten times a reference that is no decimal is still ten.
    const double reference = 0.000456809997558593750;
    EXPECT_EQ(RuleSideText(10 * reference / reference, 10.0), "10.0");
}

TEST(ByteSizeText, ThreeDigitsInUnitsOf1024) {
    struct Case {
        double bytes;
        NumberSigns signs;
        const char* text;
    };
    const Case cases[] = {
        {0, kC, "0 B"},
        {512, kC, "512 B"},
        {1023, kC, "1023 B"},
        {1023.6, kC, "1 KiB"},  // rounds to 1024 bytes: the next unit
        {1024, kC, "1 KiB"},
        {1536, kC, "1.5 KiB"},
        {1536, kGerman, "1,5 KiB"},
        {1024 * 1024 - 1, kC, "1 MiB"},  // 1023.999 KiB rounds to the next unit, not to "1024 KiB"
        {10 * 1024 - 6, kC, "9.99 KiB"},
        {10 * 1024 - 5, kC, "10 KiB"},
        {99 * 1024 + 972, kC, "99.9 KiB"},
        {99 * 1024 + 1000, kC, "100 KiB"},
        {12.5 * 1024, kGerman, "12,5 KiB"},
        {1000204886016.0, kC, "932 GiB"},
        {274877906944.0, kC, "256 GiB"},
        {3.5e9, kC, "3.26 GiB"},
        {2000398934016.0, kC, "1.82 TiB"},
        {2000398934016.0, {"·", ""}, "1·82 TiB"},
        {static_cast<double>(std::numeric_limits<std::uint64_t>::max()), kC, "16 EiB"},
    };
    for (const Case& c : cases) EXPECT_EQ(ByteSizeText(c.bytes, c.signs), c.text) << c.bytes;
}

TEST(ByteRateText, ZeroAndTheUnitsOfTheSizes) {
    for (const char* locale : kLocales) {
        const InLocale in(locale);
        if (!in.Set()) continue;
        EXPECT_EQ(ByteRateText(0, kGerman), "0 B/s") << locale;
        EXPECT_EQ(ByteRateText(45.03, kGerman), "45 B/s") << locale;
        EXPECT_EQ(ByteRateText(45.03 * 1024 * 1024, kGerman), "45 MiB/s") << locale;
        EXPECT_EQ(ByteRateText(6.26 * 1024 * 1024 * 1024, kC), "6.26 GiB/s") << locale;
        EXPECT_EQ(ByteRateText(1023.99 * 1024, kC), "1 MiB/s") << locale;
        EXPECT_EQ(FileRateText(2.5, kGerman), "2,5 files/s") << locale;
        EXPECT_EQ(FileRateText(3204.4, kC), "3204 files/s") << locale;
        EXPECT_EQ(FileRateText(0, kGerman), "0 files/s") << locale;
    }
}

// The shortest text reads back; a sample widened to a double keeps its own.
TEST(ShortestText, ReadsBackAndKeepsASamplesOwnText) {
    const float p25 = 0.00045681f;
    EXPECT_EQ(ShortestOfWidened(static_cast<double>(p25)), "0.00045681");
    EXPECT_EQ(ShortestOfWidened(static_cast<double>(2.771616e-05f), kGerman), "2,771616e-05");
    EXPECT_EQ(ShortestOfWidened(0.1), "0.1");  // no float holds 0.1 exactly: the double's own
    EXPECT_EQ(ShortestOfWidened(1e300), "1e+300");
    EXPECT_EQ(ShortestOfWidened(kNaN), "nan");
    EXPECT_EQ(ShortestText(0.5, kGerman), "0,5");
    EXPECT_EQ(ShortestText(12345.0, kGerman), "12345");  // no grouping: it reads back
    EXPECT_EQ(PlainText(12.5, kGerman), "12,5");
    EXPECT_EQ(PlainText(100000.0), "100000");
    for (const double value : {0.1, 1.0 / 3, 2.5e-7, 123456789.125}) {
        EXPECT_EQ(ReadBack(ShortestText(value)), value);
    }
}

// The command line's numbers: the C form in every locale, the locale's
// decimal comma too where it cannot mean anything else.
TEST(ParseTypedNumber, TakesTheCFormAndTheLocalesCommaWhereNotAmbiguous) {
    struct Case {
        const char* text;
        const char* point;
        std::optional<double> value;
    };
    const Case cases[] = {
        {"12.5", ".", 12.5},          {"12.5", ",", 12.5},
        {"12,5", ",", 12.5},          {"12,5", ".", std::nullopt},
        {"-0,5", ",", -0.5},          {"1e3", ",", 1000.0},
        {"1,5e3", ",", 1500},         {" 7 ", ",", 7.0},
        {"abc", ",", std::nullopt},   {"12abc", ".", std::nullopt},
        {"1,2,3", ",", std::nullopt}, {"1.2,5", ",", std::nullopt},
        {"", ",", std::nullopt},      {",", ",", std::nullopt},
        {"12,", ",", 12.0},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseTypedNumber(c.text, c.point), c.value) << c.text << c.point;
}

}  // namespace
}  // namespace zarvel
