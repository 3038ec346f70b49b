// The heatmap's bins in the run's summary and the percentiles over windows
// drawn from them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "chart/run_summary.h"
#include "chart/summary_percentiles.h"

namespace zarvel {
namespace {

using TimePoint = RunSummary::TimePoint;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::seconds;

const TimePoint kStart = TimePoint(std::chrono::seconds(1'800'000'000));

// Samples kept one by one, and buckets of 16 and 256 of them (the second
// level binned), so that a few thousand samples reach the buckets.
constexpr SummaryCapacity kSmall{.recentSamples = 512, .buckets = 32, .levels = 2, .listedStalls = 1000};

// The bin a value falls in, by the bins' low ends alone.
int PlainBin(float seconds) {
    int bin = 0;
    for (int b = 1; b < kHeatBins; ++b) {
        if (static_cast<double>(seconds) >= HeatBinLow(b)) bin = b;
    }
    return bin;
}

TEST(HeatBins, EachValueFallsInTheBinItsEndsSay) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> exponent(-8.0, 4.0);
    std::vector<float> values{0.0f,
                              -1.0f,
                              1e-6f,
                              std::nextafter(1e-6f, 0.0f),
                              1e3f,
                              5e3f,
                              std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN()};
    for (int b = 1; b < kHeatBins; ++b) {
        const auto low = static_cast<float>(HeatBinLow(b));
        values.push_back(low);
        values.push_back(std::nextafter(low, 0.0f));
        values.push_back(std::nextafter(low, 1e9f));
    }
    for (int i = 0; i < 100'000; ++i) values.push_back(static_cast<float>(std::pow(10.0, exponent(random))));
    for (float value : values) {
        const int bin = HeatBinOf(value);
        ASSERT_EQ(bin, std::isnan(value) ? 0 : PlainBin(value)) << value;
        if (value > 0 && !std::isinf(value)) {
            EXPECT_GE(static_cast<double>(value), HeatBinLow(bin)) << value;
            EXPECT_LT(static_cast<double>(value), HeatBinHigh(bin)) << value;
        }
    }
    // Five a decade: a bin's ends a factor of 10^0.2 apart, 1 us and 1000 s on edges.
    EXPECT_EQ(HeatBinOf(1e-6f), 1);
    EXPECT_EQ(HeatBinOf(1e3f), kHeatBins - 1);
    for (int b = 1; b + 1 < kHeatBins; ++b)
        EXPECT_NEAR(HeatBinHigh(b) / HeatBinLow(b), std::pow(10.0, 0.2), 1e-6) << b;
}

JudgedSample At(TimePoint when, float seconds, long long number, double reference = 0.001) {
    JudgedSample judged;
    judged.reference = reference;
    judged.sample.seconds = seconds;
    judged.sample.stamp.when = when;
    judged.sample.stamp.run = 1;
    judged.sample.stamp.number = number;
    return judged;
}

// Runs of `count` samples, one every 100 us from kStart.
struct HeatRun {
    std::string name;
    std::vector<JudgedSample> samples;
};

std::vector<HeatRun> Runs() {
    std::vector<HeatRun> runs;
    auto made = [&](const std::string& name, int count, auto valueOf) {
        HeatRun run{name, {}};
        for (int i = 0; i < count; ++i)
            run.samples.push_back(At(kStart + microseconds(100) * i, valueOf(i), i + 1));
        runs.push_back(run);
    };
    made("constant", 300, [](int) { return 0.0004f; });
    made("two groups", 400, [](int i) { return i % 3 == 0 ? 0.02f : 0.0003f; });
    made("a stall", 450,
         [](int i) { return i == 200 ? 0.9f : 0.0005f + 1e-6f * static_cast<float>(i % 13); });
    std::mt19937 random(3);
    std::lognormal_distribution<float> spread(std::log(0.001f), 1.0f);
    std::vector<float> values(20'000);
    for (float& value : values) value = spread(random);
    made("longer than the recent samples", 20'000,
         [&](int i) { return values[static_cast<std::size_t>(i)]; });
    return runs;
}

// The counts a pass over every sample gives, a column by floor((t - from) width / span).
std::vector<std::uint64_t> PassCounts(const std::vector<JudgedSample>& run, TimePoint from, TimePoint to,
                                      int width) {
    std::vector<std::uint64_t> counts(static_cast<std::size_t>(width) * kHeatBins, 0);
    const long double span = static_cast<long double>((to - from).count());
    for (const JudgedSample& judged : run) {
        const TimePoint when = judged.sample.stamp.when;
        if (when < from || when >= to) continue;
        const auto i =
            std::min(static_cast<std::size_t>(static_cast<long double>((when - from).count()) * width / span),
                     static_cast<std::size_t>(width - 1));
        ++counts[i * kHeatBins + static_cast<std::size_t>(PlainBin(judged.sample.seconds))];
    }
    return counts;
}

// Where every sample is kept one by one each cell holds exactly the samples
// a pass puts there; where buckets are left, the whole span's bins still
// hold every sample, and a column whose edges are on bucket edges is exact.
TEST(RunSummaryHeat, CountsAreWhatAPassOverTheSamplesGives) {
    for (const HeatRun& run : Runs()) {
        const RunSummary summary = [&] {
            RunSummary made(kSmall);
            for (const JudgedSample& judged : run.samples) made.Add(judged);
            return made;
        }();
        const TimePoint first = run.samples.front().sample.stamp.when;
        const TimePoint last = run.samples.back().sample.stamp.when;
        const TimePoint end = last + microseconds(1);
        // The recent samples: exact at any width (from just after the oldest,
        // where every sample is kept).
        const TimePoint keptFrom = *summary.KeptFrom() + std::chrono::nanoseconds(1);
        ASSERT_TRUE(summary.KeptWhole(keptFrom, end)) << run.name;
        for (int width : {1, 7, 64, 300}) {
            const HeatColumns heat = summary.Heat(keptFrom, end, width);
            EXPECT_EQ(heat.counts, PassCounts(run.samples, keptFrom, end, width))
                << run.name << ", width " << width;
        }
        // The whole run, in one column: every sample in its bin.
        EXPECT_EQ(summary.Heat(first, end, 1).counts, PassCounts(run.samples, first, end, 1)) << run.name;
        // Columns on the edges of the buckets kept (of 256 samples, or the
        // top's where it has merged them): each exact.
        if (run.samples.size() > kSmall.recentSamples) {
            const long long size = std::max(256LL, summary.TopBucketSamples());
            const int width = static_cast<int>(static_cast<long long>(run.samples.size()) / size);
            const TimePoint to = first + microseconds(100) * (size * width);
            const HeatColumns heat = summary.Heat(first, to, width);
            EXPECT_EQ(heat.counts, PassCounts(run.samples, first, to, width)) << run.name;
            for (int i = 0; i < width; ++i) {
                const auto begin = run.samples.begin() + size * i;
                const float least = std::min_element(begin, begin + size, [](const auto& a, const auto& b) {
                                        return a.sample.seconds < b.sample.seconds;
                                    })->sample.seconds;
                EXPECT_EQ(heat.min[static_cast<std::size_t>(i)], least) << run.name << ", column " << i;
            }
        }
    }
}

// A column never loses a sample, nor counts one twice, where buckets cross
// its edges: the columns add up to the span's samples, bin by bin, give or
// take the buckets at the span's two ends.
TEST(RunSummaryHeat, ColumnsAddUpWhereBucketsCrossTheirEdges) {
    const HeatRun run = Runs().back();
    RunSummary summary(kSmall);
    for (const JudgedSample& judged : run.samples) summary.Add(judged);
    const TimePoint first = run.samples.front().sample.stamp.when;
    const TimePoint end = run.samples.back().sample.stamp.when + microseconds(1);
    const std::vector<std::uint64_t> whole = summary.Heat(first, end, 1).counts;
    for (int width : {3, 100, 999, 5000}) {
        const HeatColumns heat = summary.Heat(first, end, width);
        std::vector<std::uint64_t> added(kHeatBins, 0);
        for (int i = 0; i < width; ++i)
            for (int b = 0; b < kHeatBins; ++b) added[static_cast<std::size_t>(b)] += heat.Count(i, b);
        EXPECT_EQ(added, whole) << "width " << width;
    }
}

// The bins survive a run long enough that the top merges its buckets.
TEST(RunSummaryHeat, TheTopKeepsEverySampleInItsBin) {
    RunSummary summary(kSmall);
    std::vector<JudgedSample> run;
    run.reserve(200'000);
    for (int i = 0; i < 200'000; ++i)
        run.push_back(
            At(kStart + microseconds(10) * i, i % 1000 == 0 ? 0.05f : 0.0002f * (1 + i % 5), i + 1));
    for (const JudgedSample& judged : run) summary.Add(judged);
    ASSERT_GT(summary.TopBucketSamples(), 256);
    const TimePoint end = run.back().sample.stamp.when + microseconds(1);
    EXPECT_EQ(summary.Heat(kStart, end, 1).counts, PassCounts(run, kStart, end, 1));
}

// Buckets of 2^16 samples keep 16 bits a bin: one whose samples all fall in
// one bin is still counted whole, as is every sample of levels of each kind.
TEST(RunSummaryHeat, FullBucketsOfOneBinAreCountedWhole) {
    const SummaryCapacity capacity{.recentSamples = 8192, .buckets = 32, .levels = 4, .listedStalls = 10};
    for (bool constant : {true, false}) {
        RunSummary summary(capacity);
        std::vector<JudgedSample> run;
        run.reserve(400'000);
        for (int i = 0; i < 400'000; ++i)
            run.push_back(At(kStart + microseconds(3) * i,
                             constant ? 0.0007f : 0.0001f * static_cast<float>(1 + i % 9), i + 1));
        for (const JudgedSample& judged : run) summary.Add(judged);
        const TimePoint end = run.back().sample.stamp.when + microseconds(1);
        EXPECT_EQ(summary.Heat(kStart, end, 1).counts, PassCounts(run, kStart, end, 1)) << constant;
        // Columns of 2^16 samples, on the coarsest level's edges.
        const int width = 400'000 / 65536;
        const TimePoint to = kStart + microseconds(3) * (65536 * width);
        EXPECT_EQ(summary.Heat(kStart, to, width).counts, PassCounts(run, kStart, to, width)) << constant;
        // The samples kept one by one, at widths that cut the finer buckets.
        const TimePoint kept = *summary.KeptFrom() + std::chrono::nanoseconds(1);
        for (int columns : {1, 7, 300, 5000})
            EXPECT_EQ(summary.Heat(kept, end, columns).counts, PassCounts(run, kept, end, columns))
                << columns;
    }
}

// The percentile of rank ceil(p n / 100), by a sort.
double SortedPercentile(std::vector<float> values, double percent) {
    std::sort(values.begin(), values.end());
    const auto rank =
        static_cast<std::size_t>(std::ceil(percent / 100.0 * static_cast<double>(values.size()) - 1e-9));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

TEST(SummaryPercentiles, RanksAreThoseOfASort) {
    EXPECT_EQ(PercentileRank(1000, 99.9), 999);
    EXPECT_EQ(PercentileRank(1000, 50), 500);
    EXPECT_EQ(PercentileRank(1, 99.9), 1);
    EXPECT_EQ(PercentileRank(3, 50), 2);
}

// Windows kept one by one are exact; the others are within the bin of the
// sorted answer, and within the window's least and largest.
TEST(SummaryPercentiles, AreASortsWithinTheBinsResolution) {
    for (const HeatRun& run : Runs()) {
        RunSummary summary(kSmall);
        for (const JudgedSample& judged : run.samples) summary.Add(judged);
        const TimePoint first = run.samples.front().sample.stamp.when;
        const TimePoint end = run.samples.back().sample.stamp.when + microseconds(1);
        for (auto length : {milliseconds(1), milliseconds(7), milliseconds(100)}) {
            const SummaryPercentiles lines = PercentilesOver(summary, first, end, length);
            ASSERT_FALSE(lines.windows.empty()) << run.name;
            EXPECT_EQ(lines.length, length);
            long long counted = 0;
            for (const PercentileWindow& window : lines.windows) {
                EXPECT_EQ(window.to - window.from, length);
                EXPECT_EQ(window.from.time_since_epoch() % length, TimePoint::duration(0));
                std::vector<float> values;
                for (const JudgedSample& judged : run.samples) {
                    if (judged.sample.stamp.when >= window.from && judged.sample.stamp.when < window.to)
                        values.push_back(judged.sample.seconds);
                }
                counted += window.count;
                if (window.exact) {
                    ASSERT_EQ(window.count, static_cast<long long>(values.size())) << run.name;
                }
                if (values.empty()) continue;  // its samples came with a bucket of the window before
                for (std::size_t p = 0; p < kWindowPercentiles.size(); ++p) {
                    const double sorted = SortedPercentile(values, kWindowPercentiles[p]);
                    if (window.exact) {
                        EXPECT_EQ(window.values[p], sorted) << run.name << " p" << kWindowPercentiles[p];
                    } else if (static_cast<long long>(values.size()) == window.count) {
                        const int bin = HeatBinOf(static_cast<float>(sorted));
                        EXPECT_GE(window.values[p], HeatBinLow(bin) * (1 - 1e-6)) << run.name;
                        EXPECT_LE(window.values[p], HeatBinHigh(bin) * (1 + 1e-6)) << run.name;
                    }
                }
            }
            EXPECT_EQ(counted, static_cast<long long>(run.samples.size())) << run.name;
        }
    }
}

// The worst window of each percentile is the one with the largest, and a
// window with one stall in a thousand has the worst p99.9, not the worst p50.
TEST(SummaryPercentiles, TheWorstWindowIsNamed) {
    RunSummary summary;
    std::vector<JudgedSample> run;
    // 10 windows of 1 s of 2000 samples; window 3 slower in the middle, window 7 with 3 stalls.
    for (int w = 0; w < 10; ++w) {
        for (int i = 0; i < 2000; ++i) {
            float value = 0.0002f + 1e-7f * static_cast<float>(i % 50);
            if (w == 3) value *= 4;
            if (w == 7 && i % 700 == 5) value = 0.3f;
            summary.Add(At(kStart + seconds(w) + microseconds(500) * i, value, w * 2000 + i + 1, 0.0002));
        }
    }
    const SummaryPercentiles lines =
        PercentilesOver(summary, kStart, kStart + std::chrono::seconds(10), std::chrono::seconds(1));
    ASSERT_EQ(lines.windows.size(), 10u);
    ASSERT_TRUE(lines.Worst(0));
    EXPECT_EQ(*lines.Worst(0), 3u);
    EXPECT_EQ(*lines.Worst(2), 7u);
    EXPECT_EQ(lines.windows[7].values[2], 0.3f);
    EXPECT_EQ(lines.windows[7].from, kStart + std::chrono::seconds(7));
    EXPECT_FALSE(SummaryPercentiles{}.Worst(1));
}

// Too many windows for the span: fewer, a multiple of the length asked for.
TEST(SummaryPercentiles, ALongSpanGetsLongerWindows) {
    RunSummary summary(kSmall);
    summary.Add(At(kStart, 0.001f, 1));
    summary.Add(At(kStart + std::chrono::hours(100), 0.002f, 2));
    const SummaryPercentiles lines =
        PercentilesOver(summary, kStart, kStart + std::chrono::hours(100) + seconds(1), milliseconds(1));
    EXPECT_GT(lines.length, milliseconds(1));
    EXPECT_EQ(lines.length % milliseconds(1), std::chrono::nanoseconds(0));
    EXPECT_EQ(lines.windows.size(), 2u);
}

}  // namespace
}  // namespace zarvel
