#include "chart/readout.h"
#include "base/local_time.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>

#include "chart/sample_chart.h"
#include "report/sample_log.h"
#include "zone_for_test.h"

namespace zarvel {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

system_clock::time_point Utc(year_month_day day, hours h, minutes m, seconds s,
                             microseconds fraction = microseconds(0)) {
    return sys_days(day) + h + m + s + fraction;
}

TEST(TimeOfDayText, TheLocalTimeOfDayCutToTheMillisecond) {
    struct Case {
        const char* zone;
        system_clock::time_point when;
        const char* text;
    };
    const Case cases[] = {
        {"UTC0", Utc(2026y / 12 / 16, 13h, 3min, 12s, 345ms), "13:03:12.345"},
        {kCentralEurope, Utc(2026y / 12 / 16, 13h, 3min, 12s, 345ms), "14:03:12.345"},
        {kCentralEurope, Utc(2026y / 7 / 1, 10h, 0min, 0s), "12:00:00.000"},
        {"NST+3:30", Utc(2026y / 1 / 1, 2h, 0min, 0s), "22:30:00.000"},
        {"IST-5:30", Utc(2025y / 12 / 31, 18h, 30min, 0s, 7ms), "00:00:00.007"},
        {"UTC0", Utc(2026y / 12 / 16, 23h, 59min, 59s, 999999us), "23:59:59.999"},
        {"UTC0", Utc(2026y / 12 / 16, 9h, 5min, 1s, 40ms), "09:05:01.040"},
        {"UTC0", system_clock::time_point(-1ns), "23:59:59.999"},
    };
    for (const Case& c : cases) {
        ZoneForTest zone(c.zone);
        EXPECT_EQ(TimeOfDayText(c.when), c.text) << c.zone;
    }
}

// A span's ends get the decimals that tell them apart, one at least, three
// at most, each rounded down.
TEST(SpanEndsText, AsManyDecimalsAsTellTheEndsApart) {
    struct Case {
        system_clock::time_point from, to;
        const char *first, *last;
    };
    const auto at = [](seconds s, microseconds fraction) {
        return Utc(2026y / 12 / 17, 22h, 16min, s, fraction);
    };
    const Case cases[] = {
        {at(21s, 616ms), at(23s, 616ms), "22:16:21.6", "22:16:23.6"},
        {at(14s, 512ms), at(14s, 519ms), "22:16:14.512", "22:16:14.519"},
        {at(14s, 512ms), at(14s, 561ms), "22:16:14.51", "22:16:14.56"},
        {at(14s, 599ms), at(14s, 600ms), "22:16:14.5", "22:16:14.6"},
        {at(14s, 512ms), at(14s, 512900us), "22:16:14.512", "22:16:14.512"},
        {Utc(2026y / 12 / 17, 9h, 0min, 0s), Utc(2026y / 12 / 17, 23h, 0min, 0s), "09:00:00.0", "23:00:00.0"},
    };
    ZoneForTest zone("UTC0");
    for (const Case& c : cases) {
        const auto [first, last] = SpanEndsText(c.from, c.to);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(last, c.last);
    }
}

TEST(TimeOfDayText, AgreesWithTheLogsTimeOfTheSameSample) {
    std::mt19937_64 random(7);
    std::uniform_int_distribution<long long> nanoseconds(-10'000'000'000'000'000LL,
                                                         4'000'000'000'000'000'000LL);
    for (const char* name : {"UTC0", kCentralEurope, "NST+3:30"}) {
        ZoneForTest zone(name);
        for (int i = 0; i < 2000; ++i) {
            const system_clock::time_point when(nanoseconds(random) * 1ns);
            ASSERT_EQ(TimeOfDayText(when), LocalTimeText(when).substr(11, 12)) << name;
        }
    }
}

TEST(GroupedText, GroupsOfThreeDigitsFromTheRight) {
    struct Case {
        long long value;
        const char* separator;
        const char* text;
    };
    const Case cases[] = {
        {0, ",", "0"},
        {7, ",", "7"},
        {999, ",", "999"},
        {1000, ",", "1,000"},
        {12345, ",", "12,345"},
        {123456, ",", "123,456"},
        {1234567, ".", "1.234.567"},
        {12345, "", "12345"},
        {12345, "\u202f", "12\u202f345"},  // the narrow no-break space of French
        {-999, ",", "-999"},
        {-1000, ",", "-1,000"},
        {-123456, ",", "-123,456"},
        {LLONG_MAX, ",", "9,223,372,036,854,775,807"},
        {LLONG_MIN, ",", "-9,223,372,036,854,775,808"},
    };
    for (const Case& c : cases) EXPECT_EQ(GroupedText(c.value, c.separator), c.text) << c.value;
}

TEST(ReadoutText, RunSampleTimeOfDayAndValueInItsUnit) {
    ZoneForTest zone(kCentralEurope);
    const SampleStamp stamp{.when = Utc(2026y / 12 / 16, 13h, 3min, 12s, 345ms), .run = 2, .number = 12345};
    const SampleStamp unstamped{};
    struct Case {
        double value;
        const SampleStamp& stamp;
        const char* point;
        const char* separator;
        const char* between;
        const char* text;
    };
    const Case cases[] = {
        {0.0257, stamp, ".", ",", " · ", "run 2 · sample 12,345 · 14:03:12.345 · 25.7 ms"},
        {0.0257, stamp, ",", ".", " · ", "run 2 · sample 12.345 · 14:03:12.345 · 25,7 ms"},
        {0.0257, stamp, ".", "", " · ", "run 2 · sample 12345 · 14:03:12.345 · 25.7 ms"},
        {0.0257, stamp, ".", ",", ", ", "run 2, sample 12,345, 14:03:12.345, 25.7 ms"},
        {0.000612, stamp, ".", ",", " · ", "run 2 · sample 12,345 · 14:03:12.345 · 612 µs"},
        {1.5, stamp, ",", ".", " · ", "run 2 · sample 12.345 · 14:03:12.345 · 1,5 s"},
        {0.0, stamp, ".", ",", " · ", "run 2 · sample 12,345 · 14:03:12.345 · 0 µs"},
        // A row that no sample has reached, with or without a stamp left in it.
        {ChartRows::kNone, stamp, ".", ",", " · ", "row 12 · no sample"},
        {ChartRows::kNone, unstamped, ",", ".", ", ", "row 12, no sample"},
        // A value put in without a stamp has no run to name.
        {0.0257, unstamped, ",", ".", " · ", "row 12 · 25,7 ms"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReadoutText("12", c.value, c.stamp, c.point, c.separator, c.between), c.text) << c.text;
    }
}

TEST(RowReadout, EachRowSaysWhatItHoldsAndTheStampMovesWithItsSample) {
    ZoneForTest zone("UTC0");
    ChartRows rows;
    SetRowCount(rows, *RowCount::ForWidth(4));
    LayOutRows(rows, 4);
    const auto start = Utc(2026y / 12 / 16, 13h, 3min, 12s);
    for (int i = 1; i <= 3; ++i) {
        PushSample(rows, 0.001f * static_cast<float>(i),
                   SampleStamp{.when = start + i * 250ms, .run = 1, .number = i});
    }
    EXPECT_EQ(RowReadout(rows, 1, ".", ","), "row 0 · no sample");
    EXPECT_EQ(RowReadout(rows, 2, ".", ","), "row 1 · no sample");
    EXPECT_EQ(RowReadout(rows, 3, ".", ","), "run 1 · sample 1 · 13:03:12.250 · 1 ms");
    EXPECT_EQ(RowReadout(rows, 5, ".", ","), "run 1 · sample 3 · 13:03:12.750 · 3 ms");

    PushSample(rows, 0.0125f, SampleStamp{.when = start + 1s, .run = 1, .number = 1234});
    EXPECT_EQ(RowReadout(rows, 2, ".", ","), "run 1 · sample 1 · 13:03:12.250 · 1 ms");
    EXPECT_EQ(RowReadout(rows, 5, ",", "."), "run 1 · sample 1.234 · 13:03:13.000 · 12,5 ms");

    // A row without a label is named by its place, counted from 0 as the labels are.
    rows.SetLabel(1, ChartRows::kNone);
    EXPECT_EQ(RowReadout(rows, 1, ".", ","), "row 0 · no sample");
}

}  // namespace
}  // namespace zarvel
