#include "report/window_percentiles.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "zone_for_test.h"

namespace zarvel {
namespace {

using Clock = std::chrono::system_clock;
using std::chrono::milliseconds;

// 2026-12-16 00:00:00 UTC.
const Clock::time_point kDay{std::chrono::seconds(1797379200)};

struct Timed {
    long long ms;  // after kDay
    Sample seconds;
};

// The windows as a sort finds them: the samples grouped by window in the
// order they come, each group sorted, the rank the least r with
// r / n >= p / 1000.
std::vector<WindowFigures> BySorting(const std::vector<Timed>& samples, long long length) {
    std::vector<WindowFigures> windows;
    std::vector<std::vector<Sample>> groups;
    for (const Timed& sample : samples) {
        const long long since = kDay.time_since_epoch() / milliseconds(1) + sample.ms;
        long long start = since - (since % length + length) % length;
        const Clock::time_point begins{milliseconds(start)};
        if (windows.empty() || windows.back().start != begins) {
            windows.push_back({begins, begins + milliseconds(length)});
            groups.emplace_back();
        }
        groups.back().push_back(sample.seconds);
    }
    for (std::size_t i = 0; i < windows.size(); ++i) {
        std::vector<Sample>& group = groups[i];
        std::sort(group.begin(), group.end());
        const long long n = static_cast<long long>(group.size());
        auto at = [&](long long perMille) {
            long long rank = 1;
            while (rank * 1000 < n * perMille) ++rank;
            return group[static_cast<std::size_t>(rank - 1)];
        };
        windows[i].count = n;
        windows[i].p50 = at(500);
        windows[i].p99 = at(990);
        windows[i].p999 = at(999);
        windows[i].max = group.back();
    }
    return windows;
}

std::vector<WindowFigures> ByWindows(const std::vector<Timed>& samples, long long length) {
    WindowPercentiles windows{milliseconds(length)};
    std::vector<WindowFigures> out;
    for (const Timed& sample : samples) {
        if (auto closed = windows.Add(kDay + milliseconds(sample.ms), sample.seconds)) out.push_back(*closed);
    }
    if (auto last = windows.Finish()) out.push_back(*last);
    return out;
}

// `count` samples a `stepMs` apart from `fromMs`, of values from `values`.
std::vector<Timed> Spread(long long fromMs, long long count, long long stepMs, std::vector<Sample> values) {
    std::vector<Timed> samples;
    for (long long i = 0; i < count; ++i)
        samples.push_back({fromMs + i * stepMs, values[static_cast<std::size_t>(i) % values.size()]});
    return samples;
}

std::vector<Timed> Joined(std::vector<std::vector<Timed>> parts) {
    std::vector<Timed> all;
    for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

std::vector<Timed> Shuffled(long long count, long long spanMs, unsigned seed) {
    std::mt19937 random(seed);
    std::lognormal_distribution<float> value(-8.0f, 1.0f);
    std::vector<Timed> samples;
    for (long long i = 0; i < count; ++i) samples.push_back({i * spanMs / count, value(random)});
    return samples;
}

TEST(WindowPercentiles, AreThoseOfASortOfEachWindow) {
    struct Case {
        const char* what;
        std::vector<Timed> samples;
        long long lengthMs;
    };
    const Case cases[] = {
        {"no sample, no window", {}, 10000},
        {"one sample", {{1234, 0.0002f}}, 10000},
        {"two windows, the second from its first millisecond", {{9999, 0.001f}, {10000, 0.002f}}, 10000},
        {"100 samples: p99 is the 99th, which 0.99 * 100 in doubles misses",
         Spread(0, 100, 10, {0.0001f, 0.0002f, 0.0003f, 0.0005f, 0.0007f, 0.0011f, 0.0013f}), 10000},
        {"1000 samples, p99.9 the 999th", Spread(0, 1000, 1, {0.0002f, 0.0003f, 0.05f, 0.0001f}), 10000},
        {"a window with no sample between two has no line",
         Joined({Spread(0, 50, 100, {0.0002f, 0.0004f}), Spread(35000, 50, 100, {0.003f, 0.001f})}), 10000},
        {"windows of a millisecond", Spread(0, 40, 1, {0.0002f, 0.0004f}), 1},
        {"a minute's windows over two hours", Shuffled(20000, 2 * 3600 * 1000, 7), 60000},
        {"10 s windows of random samples", Shuffled(50000, 600 * 1000, 11), 10000},
        {"a sample before 1970 in the window before",
         {{-kDay.time_since_epoch() / milliseconds(1) - 1, 0.001f},
          {-kDay.time_since_epoch() / milliseconds(1), 0.002f}},
         10000},
        {"a clock stepped back opens the earlier window again",
         {{15000, 0.001f}, {25000, 0.002f}, {16000, 0.003f}},
         10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<WindowFigures> expected = BySorting(c.samples, c.lengthMs);
        const std::vector<WindowFigures> found = ByWindows(c.samples, c.lengthMs);
        ASSERT_EQ(found.size(), expected.size());
        for (std::size_t i = 0; i < found.size(); ++i) {
            SCOPED_TRACE("window " + std::to_string(i));
            EXPECT_EQ(found[i].start, expected[i].start);
            EXPECT_EQ(found[i].end, expected[i].end);
            EXPECT_EQ(found[i].count, expected[i].count);
            EXPECT_EQ(found[i].p50, expected[i].p50);
            EXPECT_EQ(found[i].p99, expected[i].p99);
            EXPECT_EQ(found[i].p999, expected[i].p999);
            EXPECT_EQ(found[i].max, expected[i].max);
        }
    }
}

TEST(WindowPercentiles, NearestRankIsTheCeilingInWholeNumbers) {
    struct Case {
        long long count;
        int perMille;
        long long rank;
    };
    const Case cases[] = {{1, 500, 1},
                          {1, 999, 1},
                          {2, 500, 1},
                          {3, 500, 2},
                          {100, 990, 99},
                          {101, 990, 100},
                          {1000, 999, 999},
                          {1001, 999, 1000},
                          {10, 1, 1},
                          {1000, 1000, 1000},
                          {9'000'000'000'000'000'000LL, 999, 8'991'000'000'000'000'000LL}};
    for (const Case& c : cases)
        EXPECT_EQ(NearestRank(c.count, c.perMille), c.rank) << c.count << " " << c.perMille;
}

// The windows are said in local time with the zone's offset, as the log says
// its times: over midnight, in a zone east of Greenwich.
TEST(WindowPercentiles, CsvSaysTheWindowsAsTheLogSaysTimes) {
    ZoneForTest zone("CET-1");
    WindowPercentiles windows{milliseconds(10000)};
    // 23:59:55 and 00:00:02 in CET.
    const Clock::time_point beforeMidnight =
        kDay + std::chrono::hours(22) + std::chrono::minutes(59) + std::chrono::seconds(55);
    std::string csv = WindowCsvHeader();
    for (auto [when, seconds] : {std::pair{beforeMidnight, 0.0002f},
                                 {beforeMidnight + milliseconds(500), 0.25f},
                                 {beforeMidnight + std::chrono::seconds(7), 0.0125f}}) {
        if (auto closed = windows.Add(when, seconds)) csv += WindowCsvLine(*closed);
    }
    if (auto last = windows.Finish()) csv += WindowCsvLine(*last);
    EXPECT_EQ(csv,
              "start,end,count,p50_seconds,p99_seconds,p99.9_seconds,max_seconds\n"
              "2026-12-16T23:59:50.000+01:00,2026-12-17T00:00:00.000+01:00,2,2e-04,0.25,0.25,0.25\n"
              "2026-12-17T00:00:00.000+01:00,2026-12-17T00:00:10.000+01:00,1,0.0125,0.0125,0.0125,0.0125\n");
}

// A zone half an hour off Greenwich: 10 s windows still begin at whole tens
// of seconds, as the times of its log read.
TEST(WindowPercentiles, TenSecondWindowsBeginAtWholeTensInAHalfHourZone) {
    ZoneForTest zone("IST-5:30");
    WindowPercentiles windows{milliseconds(10000)};
    (void)windows.Add(kDay + milliseconds(12345), 0.001f);
    const std::optional<WindowFigures> window = windows.Finish();
    ASSERT_TRUE(window);
    EXPECT_EQ(WindowCsvLine(*window),
              "2026-12-16T05:30:10.000+05:30,2026-12-16T05:30:20.000+05:30,1,0.001,0.001,0.001,0.001\n");
}

TEST(WorstWindows, NameTheFirstOfTheHighest) {
    WorstWindows worst;
    auto window = [](long long startS, Sample p99, Sample p999) {
        WindowFigures figures;
        figures.start = kDay + std::chrono::seconds(startS);
        figures.p99 = p99;
        figures.p999 = p999;
        return figures;
    };
    EXPECT_FALSE(worst.P99());
    worst.Take(window(0, 0.001f, 0.004f));
    worst.Take(window(10, 0.003f, 0.002f));
    worst.Take(window(20, 0.003f, 0.005f));
    worst.Take(window(30, 0.002f, 0.005f));
    ASSERT_TRUE(worst.P99() && worst.P999());
    EXPECT_EQ(worst.P99()->start, kDay + std::chrono::seconds(10));
    EXPECT_EQ(worst.P999()->start, kDay + std::chrono::seconds(20));
}

TEST(ParseWindowLength, TakesDurationsFromAMillisecondToADay) {
    struct Case {
        const char* text;
        const char* point;
        std::optional<long long> ms;
    };
    const Case cases[] = {
        {"10s", ".", 10000},          {"10", ".", 10000},
        {"1min", ".", 60000},         {"1 min", ".", 60000},
        {"1.5h", ".", 5400000},       {"24h", ".", 86400000},
        {"500ms", ".", 500},          {"1ms", ".", 1},
        {"0.3s", ".", 300},           {"0.5", ".", 500},
        {"1,5min", ",", 90000},       {" 10s ", ".", 10000},
        {"0", ".", std::nullopt},     {"1us", ".", std::nullopt},
        {"1.5ms", ".", std::nullopt}, {"25h", ".", std::nullopt},
        {"-1s", ".", std::nullopt},   {"min", ".", std::nullopt},
        {"h", ".", std::nullopt},     {"1msmin", ".", std::nullopt},
        {"1hmin", ".", std::nullopt}, {"", ".", std::nullopt},
        {"ten", ".", std::nullopt},   {"1 minute", ".", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<milliseconds> length = ParseWindowLength(c.text, c.point);
        if (!c.ms) {
            EXPECT_FALSE(length) << '"' << c.text << "\" read as " << length->count() << " ms";
            continue;
        }
        ASSERT_TRUE(length) << '"' << c.text << '"';
        EXPECT_EQ(length->count(), *c.ms) << '"' << c.text << '"';
    }
}

}  // namespace
}  // namespace zarvel
