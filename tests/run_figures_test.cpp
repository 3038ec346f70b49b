#include "measure/run_figures.h"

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

}  // namespace
}  // namespace zarvel
