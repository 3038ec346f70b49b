#include "engine/tally/sample_histogram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace zarvel {
namespace {

// Half a bucket: a percentile may be this far from its sample, relatively.
constexpr double kBucketError = 1.0 / 256;

constexpr float kFloatMax = std::numeric_limits<float>::max();
constexpr float kFloatMin = std::numeric_limits<float>::min();
constexpr float kTinyFloat = std::numeric_limits<float>::denorm_min();

// Percentiles in tenths of a percent, so that the reference rank is integer
// arithmetic: ceil(tenths * n / 1000).
constexpr int kTenths[] = {1, 10, 100, 250, 333, 500, 750, 900, 990, 999, 1000};

SampleHistogram HistogramOf(const std::vector<Sample>& samples) {
    SampleHistogram histogram;
    for (Sample sample : samples) histogram.Add(sample);
    return histogram;
}

void ExpectMatchesSorted(const std::vector<Sample>& samples, const std::string& what) {
    const SampleHistogram histogram = HistogramOf(samples);
    std::vector<Sample> sorted = samples;
    std::sort(sorted.begin(), sorted.end());
    const auto n = static_cast<long long>(sorted.size());

    EXPECT_EQ(histogram.Count(), n) << what;
    EXPECT_EQ(histogram.Min(), sorted.front()) << what;
    EXPECT_EQ(histogram.Max(), sorted.back()) << what;
    for (int tenths : kTenths) {
        const long long rank = std::max(1LL, (tenths * n + 999) / 1000);
        const double expected = sorted[static_cast<std::size_t>(rank - 1)];
        const double reported = histogram.Percentile(tenths / 10.0);
        EXPECT_LE(std::abs(reported - expected), expected * kBucketError)
            << what << ", p" << tenths / 10.0 << " of " << n << ": " << reported << " for " << expected;
        EXPECT_GE(reported, sorted.front()) << what;
        EXPECT_LE(reported, sorted.back()) << what;
    }
}

TEST(SampleHistogram, IsEmptyAtFirstAndAfterClear) {
    SampleHistogram histogram;
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(histogram.Count(), 0);
        EXPECT_EQ(histogram.Min(), 0.0f);
        EXPECT_EQ(histogram.Max(), 0.0f);
        EXPECT_EQ(histogram.Percentile(50.0), 0.0);
        EXPECT_EQ(histogram.Percentile(100.0), 0.0);
        for (Sample sample : {3.0f, 1e-6f, 0.0f, 250.0f}) histogram.Add(sample);
        histogram.Clear();
    }
}

TEST(SampleHistogram, ClearForgetsEverySampleBefore) {
    SampleHistogram histogram;
    for (int i = 0; i < 1000; ++i) histogram.Add(1e-6f);
    histogram.Add(100.0f);
    histogram.Clear();
    for (Sample sample : {2e-3f, 3e-3f, 4e-3f}) histogram.Add(sample);
    EXPECT_EQ(histogram.Count(), 3);
    EXPECT_EQ(histogram.Min(), 2e-3f);
    EXPECT_EQ(histogram.Max(), 4e-3f);
    EXPECT_NEAR(histogram.Percentile(50.0), 3e-3, 3e-3 * kBucketError);
    EXPECT_EQ(histogram.Percentile(1.0), 2e-3f);
}

TEST(SampleHistogram, RandomSamplesOfEveryShapeAndSize) {
    struct Shape {
        std::string name;
        std::function<float(std::mt19937_64&)> draw;
    };
    const Shape shapes[] = {
        {"uniform", [](std::mt19937_64& r) { return std::uniform_real_distribution<float>(0.0f, 0.01f)(r); }},
        {"exponential", [](std::mt19937_64& r) { return std::exponential_distribution<float>(1000.0f)(r); }},
        // About ten decades either side of 1 ms.
        {"log-normal", [](std::mt19937_64& r) { return std::lognormal_distribution<float>(-6.9f, 5.0f)(r); }},
        // Pareto with shape 1.1: most near 0.1 ms, a few seconds or more.
        {"heavy tail",
         [](std::mt19937_64& r) {
             float u = std::uniform_real_distribution<float>(kTinyFloat, 1.0f)(r);
             return 1e-4f / std::pow(u, 1.0f / 1.1f);
         }},
    };
    std::mt19937_64 random(7);
    for (const Shape& shape : shapes) {
        for (std::size_t size : {1, 2, 3, 100, 1000, 100000}) {
            std::vector<Sample> samples(size);
            for (Sample& sample : samples) sample = shape.draw(random);
            ExpectMatchesSorted(samples, shape.name);
        }
    }
}

TEST(SampleHistogram, AwkwardSamples) {
    std::vector<Sample> spike(999, 1e-4f);
    spike.push_back(1e6f);
    std::vector<Sample> spikeAmongDifferent;
    for (int i = 1; i <= 200; ++i) spikeAmongDifferent.push_back(static_cast<float>(i) * 1e-5f);
    spikeAmongDifferent.push_back(kFloatMax);

    // The first value of buckets, and the float just below each, in octaves
    // from the subnormal to the largest.
    std::vector<Sample> edges;
    for (int exponent : {-149, -140, -127, -126, -30, -20, -10, -1, 0, 1, 10, 20, 100, 127}) {
        for (int sub : {0, 1, 63, 64, 127}) {
            float edge = std::ldexp(1.0f + sub / 128.0f, exponent);
            edges.push_back(edge);
            edges.push_back(std::nextafter(edge, 0.0f));
        }
    }

    std::vector<Sample> zerosAndSome(600, 0.0f);
    for (int i = 1; i <= 400; ++i) zerosAndSome.push_back(static_cast<float>(i) * 1e-3f);

    std::vector<Sample> spread;
    for (int i = 0; i < 1000; ++i) spread.push_back(1e-3f * std::pow(1.02f, static_cast<float>(i)) / 1e6f);

    const struct {
        std::string name;
        std::vector<Sample> samples;
    } cases[] = {
        {"one value", {0.0123f}},
        {"one zero", {0.0f}},
        {"all equal", std::vector<Sample>(1000, 2.5e-4f)},
        {"all zero", std::vector<Sample>(1000, 0.0f)},
        {"a spike among equal values", spike},
        {"the largest float among small values", spikeAmongDifferent},
        {"bucket edges and just below", edges},
        {"mostly zeros", zerosAndSome},
        {"far below a picosecond", {1e-12f, 1e-20f, 1e-30f, 3e-39f, 1e-44f, 1e-15f}},
        {"far above days", {1e6f, 1e10f, 1e20f, 1e30f, 3e38f}},
        {"the extreme floats",
         {kTinyFloat, kTinyFloat * 2, kTinyFloat * 3, kFloatMin, kFloatMax, std::nextafter(kFloatMin, 0.0f),
          std::nextafter(kFloatMax, 0.0f)}},
        {"every bucket apart, 2 % steps over 9 decades", spread},
    };
    for (const auto& c : cases) ExpectMatchesSorted(c.samples, c.name);
}

TEST(SampleHistogram, OneValueOrEqualValuesAreExact) {
    for (Sample value : {0.0f, kTinyFloat, kFloatMin, 1e-9f, 0.0123f, 1.0f, 3.5f, kFloatMax}) {
        for (int copies : {1, 2, 1000}) {
            SampleHistogram histogram = HistogramOf(std::vector<Sample>(copies, value));
            for (double p : {1e-9, 1.0, 50.0, 99.0, 100.0})
                EXPECT_EQ(histogram.Percentile(p), value) << value;
        }
    }
}

TEST(SampleHistogram, TheFirstAndLastRanksAreTheExactMinAndMax) {
    SampleHistogram histogram = HistogramOf({0.00123f, 0.5f, 0.7f, 0.01f, 9.87654f});
    EXPECT_EQ(histogram.Percentile(1e-9), 0.00123f);
    EXPECT_EQ(histogram.Percentile(20.0), 0.00123f);
    EXPECT_EQ(histogram.Percentile(80.1), 9.87654f);
    EXPECT_EQ(histogram.Percentile(100.0), 9.87654f);
}

TEST(SampleHistogram, ARankThatIsWholeIsNotRoundedUp) {
    // 1000 samples two buckets apart: 1e-3 * 1.02^i.
    std::vector<Sample> samples;
    for (int i = 0; i < 1000; ++i) samples.push_back(1e-3f * std::pow(1.02f, static_cast<float>(i)));
    SampleHistogram histogram = HistogramOf(samples);
    const struct {
        double p;
        std::size_t rank;
    } cases[] = {{99.9, 999}, {0.3, 3}, {33.3, 333}, {0.7, 7}, {57.7, 577}, {99.99, 1000}, {0.01, 1}};
    for (const auto& c : cases) {
        const double expected = samples[c.rank - 1];
        EXPECT_NEAR(histogram.Percentile(c.p), expected, expected * kBucketError) << c.p;
    }
}

TEST(SampleHistogram, NegativeZeroCountsAsZero) {
    SampleHistogram histogram = HistogramOf({-0.0f, 1.0f, -0.0f});
    EXPECT_EQ(histogram.Count(), 3);
    EXPECT_EQ(histogram.Min(), 0.0f);
    EXPECT_FALSE(std::signbit(histogram.Min()));
    EXPECT_EQ(histogram.Percentile(50.0), 0.0);
    EXPECT_FALSE(std::signbit(histogram.Percentile(50.0)));
}

TEST(FiguresOf, TakesCountMinMedianP99AndMax) {
    EXPECT_EQ(FiguresOf(SampleHistogram()).count, 0);
    RunFigures empty = FiguresOf(SampleHistogram());
    EXPECT_EQ(empty.min, 0.0);
    EXPECT_EQ(empty.median, 0.0);
    EXPECT_EQ(empty.p99, 0.0);
    EXPECT_EQ(empty.max, 0.0);

    // 1..200 ms, shuffled: the median is rank 100, p99 rank 198.
    std::vector<Sample> samples;
    for (int i = 1; i <= 200; ++i) samples.push_back(static_cast<float>(i) * 1e-3f);
    std::shuffle(samples.begin(), samples.end(), std::mt19937_64(3));
    RunFigures figures = FiguresOf(HistogramOf(samples));
    EXPECT_EQ(figures.count, 200);
    EXPECT_EQ(figures.min, 1e-3f);
    EXPECT_NEAR(figures.median, 0.100, 0.100 * kBucketError);
    EXPECT_NEAR(figures.p99, 0.198, 0.198 * kBucketError);
    EXPECT_EQ(figures.max, 0.2f);
}

// The sum, the mean and the deviation (over n) of known samples, exact
// where the samples are binary fractions; the figures carry them.
TEST(SampleHistogram, SumsTheSamplesAndTakesTheirMeanAndDeviation) {
    const float ms = 0.0009765625f;  // 2^-10 s
    struct Case {
        const char* what;
        std::vector<Sample> samples;
        double sum, mean, deviation;
    };
    const Case cases[] = {
        {"no sample", {}, 0, 0, 0},
        {"one sample has no deviation", {3 * ms}, 3 * ms, 3 * ms, 0},
        {"equal samples", {ms, ms, ms, ms}, 4 * ms, ms, 0},
        {"1 to 5: the variance is 2",
         {ms, 2 * ms, 3 * ms, 4 * ms, 5 * ms},
         15 * ms,
         3 * ms,
         std::sqrt(2.0) * ms},
        {"2 4 4 4 5 5 7 9: mean 5, deviation 2",
         {2 * ms, 4 * ms, 4 * ms, 4 * ms, 5 * ms, 5 * ms, 7 * ms, 9 * ms},
         40 * ms,
         5 * ms,
         2 * ms},
        {"the same in another order",
         {9 * ms, 2 * ms, 5 * ms, 4 * ms, 7 * ms, 4 * ms, 5 * ms, 4 * ms},
         40 * ms,
         5 * ms,
         2 * ms},
        {"zeros count", {0.0f, 0.0f, 4 * ms, 4 * ms}, 8 * ms, 2 * ms, 2 * ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SampleHistogram histogram = HistogramOf(c.samples);
        EXPECT_EQ(histogram.Sum(), c.sum);
        EXPECT_EQ(histogram.Mean(), c.mean);
        EXPECT_DOUBLE_EQ(histogram.Deviation(), c.deviation);
        const RunFigures figures = FiguresOf(histogram);
        EXPECT_EQ(figures.sum, c.sum);
        EXPECT_EQ(figures.mean, c.mean);
        EXPECT_DOUBLE_EQ(figures.deviation, c.deviation);
    }
}

// A deviation a million times below the mean, where the sum of squares less
// the square of the sum would lose every digit to rounding; and Clear forgets.
TEST(SampleHistogram, TheDeviationStaysSoundFarBelowTheMean) {
    const float step = std::ldexp(1.0f, -13);  // one float step at 1024 s
    SampleHistogram histogram;
    for (int i = 0; i < 1'000'000; ++i) histogram.Add(i % 2 == 0 ? 1024.0f - step : 1024.0f + step);
    EXPECT_DOUBLE_EQ(histogram.Mean(), 1024.0);
    EXPECT_NEAR(histogram.Deviation(), step, step * 1e-6);
    EXPECT_EQ(histogram.Sum(), 1024.0 * 1'000'000);

    histogram.Clear();
    EXPECT_EQ(histogram.Sum(), 0.0);
    EXPECT_EQ(histogram.Mean(), 0.0);
    EXPECT_EQ(histogram.Deviation(), 0.0);
    histogram.Add(0.5f);
    histogram.Add(1.5f);
    EXPECT_EQ(histogram.Mean(), 1.0);
    EXPECT_EQ(histogram.Deviation(), 0.5);
}

TEST(HistogramBars, KnownSamplesFallInTheirBars) {
    const double ms = std::ldexp(1.0, -10);  // the octave that holds 1 ms: [2^-10, 2^-9) s
    struct Case {
        const char* what;
        std::vector<Sample> samples;
        int perOctave;
        std::vector<HistogramBar> bars;
    };
    const Case cases[] = {
        {"no sample", {}, 16, {}},
        {"1 ms thrice and 2 ms, an octave a bar",
         {1e-3f, 1e-3f, 2e-3f, 1e-3f},
         1,
         {{ms, 2 * ms, 3}, {2 * ms, 4 * ms, 1}}},
        {"the same, two bars an octave, the empty one between included",
         {1e-3f, 1e-3f, 2e-3f, 1e-3f},
         2,
         {{ms, 1.5 * ms, 3}, {1.5 * ms, 2 * ms, 0}, {2 * ms, 3 * ms, 1}}},
        {"zeros have a bar of their own", {0.0f, 1.0f, 0.0f}, 1, {{0, 0, 2}, {1, 2, 1}}},
        {"zeros alone", {0.0f}, 8, {{0, 0, 1}}},
        {"a bar's bounds are exact", {0.75f}, 4, {{0.75, 0.875, 1}}},
        {"the finest bars are the buckets",
         {1.0f, 1.0078125f},
         128,
         {{1, 1.0078125, 1}, {1.0078125, 1.015625, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<HistogramBar> bars = HistogramOf(c.samples).Bars(c.perOctave);
        ASSERT_EQ(bars.size(), c.bars.size());
        for (std::size_t i = 0; i < bars.size(); ++i) {
            EXPECT_EQ(bars[i].low, c.bars[i].low) << "bar " << i;
            EXPECT_EQ(bars[i].high, c.bars[i].high) << "bar " << i;
            EXPECT_EQ(bars[i].count, c.bars[i].count) << "bar " << i;
        }
    }
}

// The bars of random runs against the samples themselves: each bar counts
// the samples in [low, high), so that they sum to Count(), they lie side by
// side from Min to Max, and the bars that hold the median and p99 of the
// figures hold the samples of those ranks.
TEST(HistogramBars, CountTheSamplesAndHoldTheFigures) {
    struct Shape {
        std::string name;
        std::function<float(std::mt19937_64&)> draw;
    };
    const Shape shapes[] = {
        {"log-normal around 0.3 ms",
         [](std::mt19937_64& r) { return std::lognormal_distribution<float>(-8.1f, 0.3f)(r); }},
        {"with spikes",
         [](std::mt19937_64& r) {
             const float usual = std::lognormal_distribution<float>(-8.1f, 0.3f)(r);
             return std::bernoulli_distribution(0.01)(r) ? usual * 40.0f : usual;
         }},
        {"ten decades either side of 1 ms",
         [](std::mt19937_64& r) { return std::lognormal_distribution<float>(-6.9f, 5.0f)(r); }},
        {"zeros, subnormals and the largest float",
         [](std::mt19937_64& r) {
             const Sample kinds[] = {0.0f, kTinyFloat, kTinyFloat * 37, kFloatMin * 0.75f, 1e-3f, kFloatMax};
             return kinds[std::uniform_int_distribution<int>(0, 5)(r)];
         }},
    };
    std::mt19937_64 random(11);
    for (const Shape& shape : shapes) {
        for (std::size_t size : {1, 2, 7, 1000, 20000}) {
            std::vector<Sample> samples(size);
            for (Sample& sample : samples) sample = shape.draw(random);
            const SampleHistogram histogram = HistogramOf(samples);
            std::vector<Sample> sorted = samples;
            std::sort(sorted.begin(), sorted.end());
            const RunFigures figures = FiguresOf(histogram);
            const auto n = static_cast<long long>(size);
            const struct {
                const char* name;
                double reported;
                long long rank;
            } marks[] = {{"median", figures.median, (n + 1) / 2}, {"p99", figures.p99, (99 * n + 99) / 100}};

            for (int perOctave : {1, 2, 4, 8, 16, 32, 64, 128}) {
                SCOPED_TRACE(shape.name + ", " + std::to_string(size) + " samples, " +
                             std::to_string(perOctave) + " bars an octave");
                const std::vector<HistogramBar> bars = histogram.Bars(perOctave);
                ASSERT_FALSE(bars.empty());
                long long sum = 0;
                for (const HistogramBar& bar : bars) sum += bar.count;
                EXPECT_EQ(sum, histogram.Count());

                // Side by side from Min's bar to Max's, after zero's.
                std::size_t first = bars.front().high == 0.0 ? 1 : 0;
                EXPECT_EQ(first == 1, sorted.front() == 0.0f);
                if (first < bars.size()) {
                    EXPECT_LE(bars[first].low, *std::upper_bound(sorted.begin(), sorted.end(), 0.0f));
                    EXPECT_GT(bars[first].count, 0);
                    EXPECT_GT(bars.back().high, static_cast<double>(sorted.back()));
                    EXPECT_LE(bars.back().low, static_cast<double>(sorted.back()));
                    EXPECT_GT(bars.back().count, 0);
                }
                for (std::size_t i = first; i + 1 < bars.size(); ++i)
                    ASSERT_EQ(bars[i].high, bars[i + 1].low);

                // Each bar counts what lies in it.
                std::size_t at = 0;
                for (std::size_t i = 0; i < bars.size(); ++i) {
                    long long inside = 0;
                    while (at < sorted.size() &&
                           (bars[i].high == 0.0 ? sorted[at] == 0.0f : sorted[at] < bars[i].high)) {
                        if (bars[i].high != 0.0) {
                            ASSERT_GE(static_cast<double>(sorted[at]), bars[i].low);
                        }
                        ++inside;
                        ++at;
                    }
                    ASSERT_EQ(bars[i].count, inside) << "bar " << i << " from " << bars[i].low;
                }

                // The bar a figure falls in holds the sample of its rank.
                for (const auto& mark : marks) {
                    long long below = 0;
                    std::size_t i = 0;
                    for (; i < bars.size(); ++i) {
                        const bool holds = bars[i].high == 0.0
                                               ? mark.reported == 0.0
                                               : mark.reported >= bars[i].low && mark.reported < bars[i].high;
                        if (holds) break;
                        below += bars[i].count;
                    }
                    ASSERT_LT(i, bars.size()) << mark.name << " " << mark.reported << " in no bar";
                    EXPECT_LT(below, mark.rank) << mark.name;
                    EXPECT_GE(below + bars[i].count, mark.rank) << mark.name;
                }
            }
        }
    }
}

TEST(HistogramBars, TheTextHasAHeaderAndTheLocalesPoint) {
    const std::vector<HistogramBar> bars = HistogramOf({0.0f, 0.75f, 0.75f, 1.0f}).Bars(4);
    EXPECT_EQ(BarsText(bars, "."),
              "From (seconds)\tTo (seconds)\tSamples\n"
              "0\t0\t1\n"
              "0.75\t0.875\t2\n"
              "0.875\t1\t0\n"
              "1\t1.25\t1\n");
    EXPECT_EQ(BarsText(bars, ","),
              "From (seconds)\tTo (seconds)\tSamples\n"
              "0\t0\t1\n"
              "0,75\t0,875\t2\n"
              "0,875\t1\t0\n"
              "1\t1,25\t1\n");
    EXPECT_EQ(BarsText({}, "."), "From (seconds)\tTo (seconds)\tSamples\n");
}

}  // namespace
}  // namespace zarvel
