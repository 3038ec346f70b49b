#include "app/native_histogram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace zarvel {
namespace {

TEST(NativeHistogram, PutsASampleInTheBucketWhoseUpperBoundIsAtOrAboveIt) {
    struct Case {
        double seconds;
        int key;
    };
    const double step = std::exp2(1.0 / 8);  // 1.0905077...
    for (const Case& each : std::vector<Case>{
             {1.0, 0},               // a bound is in the bucket below it
             {1.0000001, 1},         // just above a bound: the next
             {step * 0.9999999, 1},  // just below 2^(1/8)
             {step * 1.0000001, 2},
             {2.0, 8},
             {0.5, -8},
             {0.75, -3},                            // 2^(-4/8) = 0.707 < 0.75 <= 2^(-3/8) = 0.771
             {0.010, -53},                          // 2^(-54/8) = 0.00927 < 0.01 <= 2^(-53/8) = 0.0101
             {1.01e-6, -159},                       // the first bucket above the zero bucket's 1 µs
             {1e12, NativeHistogram::kHighestKey},  // far above 2^20 s: the last bucket
         }) {
        EXPECT_EQ(NativeHistogram::KeyOf(each.seconds), each.key) << each.seconds;
    }
}

TEST(NativeHistogram, EveryBucketHoldsWhatLiesBetweenItsBounds) {
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> exponent(-19.9, 19.9);
    for (int i = 0; i < 20000; ++i) {
        const double seconds = std::exp2(exponent(random));
        const int key = NativeHistogram::KeyOf(seconds);
        EXPECT_LT(NativeHistogram::UpperBound(key - 1), seconds * (1 + 1e-12)) << seconds;
        EXPECT_GE(NativeHistogram::UpperBound(key), seconds * (1 - 1e-12)) << seconds;
    }
}

TEST(NativeHistogram, ReadsTheBucketsAsRunsAndDifferences) {
    NativeHistogram histogram;
    // Two zero-bucket samples, keys -3 (twice), -2 (five times) and 5 (once).
    for (const double seconds : {0.0, 1e-6}) histogram.Observe(seconds);
    for (int i = 0; i < 2; ++i) histogram.Observe(0.75);
    for (int i = 0; i < 5; ++i) histogram.Observe(0.8);  // (0.771, 0.841]: key -2
    histogram.Observe(1.5);                              // (1.414, 1.542]: key 5
    const NativeHistogram::Reading reading = histogram.Read();
    EXPECT_EQ(reading.zeroCount, 2U);
    EXPECT_EQ(reading.count, 10U);
    ASSERT_EQ(reading.spans.size(), 2U);
    EXPECT_EQ(reading.spans[0].offset, -3);
    EXPECT_EQ(reading.spans[0].length, 2U);
    EXPECT_EQ(reading.spans[1].offset, 6);  // keys -1 to 4 empty
    EXPECT_EQ(reading.spans[1].length, 1U);
    EXPECT_EQ(reading.deltas, (std::vector<std::int64_t>{2, 3, -4}));
}

TEST(NativeHistogram, HasNoRunsBeforeItsFirstSample) {
    const NativeHistogram::Reading reading = NativeHistogram().Read();
    EXPECT_EQ(reading.count, 0U);
    EXPECT_TRUE(reading.spans.empty());
    EXPECT_TRUE(reading.deltas.empty());
    EXPECT_EQ(reading.Quantile(0.5), 0.0);
}

// The nearest-rank quantile of the samples, as the native one estimates it.
double ExactQuantile(std::vector<double> samples, double q) {
    std::sort(samples.begin(), samples.end());
    const auto rank = std::max<std::size_t>(
        1, static_cast<std::size_t>(std::ceil(q * static_cast<double>(samples.size()))));
    return samples[rank - 1];
}

TEST(NativeHistogram, GivesEachQuantileWithinTheSchemasBound) {
    const double bound = std::exp2(1.0 / 16) - 1;  // 4.43 %
    ASSERT_LT(bound, 0.0444);
    struct Distribution {
        std::string name;
        std::function<double(std::mt19937_64&)> draw;
    };
    const std::vector<Distribution> distributions = {
        {"log-normal about 10 ms",
         [](std::mt19937_64& r) { return std::lognormal_distribution<double>(std::log(0.010), 1.0)(r); }},
        {"uniform from 1 to 100 ms",
         [](std::mt19937_64& r) { return std::uniform_real_distribution<double>(0.001, 0.1)(r); }},
        {"exponential of mean 5 ms",
         [](std::mt19937_64& r) { return std::exponential_distribution<double>(200.0)(r); }},
        {"90 % near 2 ms, 10 % stalls near 2 s",
         [](std::mt19937_64& r) {
             const bool stall = std::bernoulli_distribution(0.1)(r);
             return std::normal_distribution<double>(stall ? 2.0 : 0.002, stall ? 0.2 : 0.0002)(r);
         }},
        {"all 7 ms", [](std::mt19937_64&) { return 0.007; }},
        {"fast tmpfs, 20 µs to 60 µs",
         [](std::mt19937_64& r) { return std::uniform_real_distribution<double>(20e-6, 60e-6)(r); }},
    };
    for (const Distribution& distribution : distributions) {
        std::mt19937_64 random(2026);
        NativeHistogram histogram;
        std::vector<double> samples;
        for (int i = 0; i < 50000; ++i) {
            const double seconds = std::max(2e-6, distribution.draw(random));
            samples.push_back(seconds);
            histogram.Observe(seconds);
        }
        const NativeHistogram::Reading reading = histogram.Read();
        for (const double q : {0.01, 0.25, 0.5, 0.9, 0.99, 0.999, 1.0}) {
            const double exact = ExactQuantile(samples, q);
            EXPECT_LE(std::abs(reading.Quantile(q) - exact) / exact, bound)
                << distribution.name << ", quantile " << q << ": " << reading.Quantile(q) << " against "
                << exact;
        }
    }
}

}  // namespace
}  // namespace zarvel
