#include "engine/tally/run_tally.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace zarvel {
namespace {

StampedSample Numbered(long long number, Sample seconds) {
    StampedSample sample;
    sample.seconds = seconds;
    sample.stamp.run = 1;
    sample.stamp.number = number;
    return sample;
}

// The tally judges each sample against its reference and floor, and hands
// the sample on with both, so that every later reader agrees with its count.
TEST(RunTally, EachSampleCarriesTheReferenceAndTheFloorItWasJudgedBy) {
    for (double floor : {0.0, kDefaultStallFloor, 0.05}) {
        RunTally tally;
        tally.SetStallFloor(floor);
        long long stalls = 0;
        const Sample samples[] = {0.002f, 0.002f, 0.003f, 0.002f, 0.03f, 0.002f, 0.2f, 0.0001f};
        long long number = 0;
        for (Sample seconds : samples) {
            const JudgedSample judged = tally.Judge(Numbered(++number, seconds));
            EXPECT_EQ(judged.floor, floor);
            EXPECT_EQ(judged.reference, tally.Histogram().Percentile(kReferencePercentile));
            EXPECT_EQ(judged.reference, tally.LastReference());
            stalls += judged.IsStall() ? 1 : 0;
        }
        EXPECT_EQ(tally.Stalls().Stalls(), stalls) << floor;
        EXPECT_EQ(stalls, floor > 0.03 ? 1 : 2) << floor;  // 30 ms and 200 ms against 2 ms
        tally.Clear();
        EXPECT_EQ(tally.StallFloor(), floor);  // the floor is a setting: it outlives the run's figures
        EXPECT_EQ(tally.LastReference(), 0.0);
    }
}

// The samples of a disk that throttles now and then fall into two groups. The
// run's median jumps between them as their shares change; the reference (the
// 25th percentile) stays with the faster group while that group holds more
// than a quarter of the samples. A fixture of two groups and stalls planted
// among them, in several orders and shares: each sample past the first 100 is
// judged the same whatever the order and the share, for fast shares from 35 %
// to 100 %.
struct TwoGroups {
    const char* what;
    float fastLow, fastHigh;        // the faster group, seconds
    float slowLow, slowHigh;        // the slower (throttled) group
    float plantedLow, plantedHigh;  // the stalls planted among them
    bool slowAreStalls;             // whether the slower group is 10 x the faster and above the floor
    bool medianFails;               // whether the median judges some share or order otherwise
};

const TwoGroups kGroups[] = {
    // Throttled 4 times: the slower group is no stall, the planted ones 20-30 x the faster are,
    // but below 10 x the slower, so that a reference in the slower group misses them.
    {"throttled 4 times", 0.0018f, 0.0022f, 0.007f, 0.009f, 0.045f, 0.06f, false, true},
    // The groups 1.9 and 84 ms apart, as on a throttled disk: every throttled sample is a stall.
    {"throttled 40 times", 0.0017f, 0.0021f, 0.076f, 0.092f, 0.3f, 0.5f, true, true},
    // Tiny files: the slower group is 10 x the faster but below the floor of 1 ms.
    {"tiny files", 0.000010f, 0.000012f, 0.000125f, 0.000135f, 0.003f, 0.005f, false, false},
};

enum class Kind { Fast, Slow, Planted };

// The groups' kinds in one of several orders, `fastShare` of them fast.
std::vector<Kind> Ordered(int order, double fastShare, int count) {
    const int fast = static_cast<int>(fastShare * count + 0.5);
    std::vector<Kind> kinds;
    if (order == 0) {
        // Evenly interleaved.
        for (int i = 0; i < count; ++i) {
            const bool isFast =
                static_cast<int>((i + 1) * fastShare + 1e-9) > static_cast<int>(i * fastShare + 1e-9);
            kinds.push_back(isFast ? Kind::Fast : Kind::Slow);
        }
    } else if (order == 1) {
        // In bursts: 20 slow ones, then as many fast ones as the share asks.
        const int slow = count - fast;
        int fastLeft = fast, slowLeft = slow;
        while (fastLeft + slowLeft > 0) {
            for (int i = 0; i < 20 && slowLeft > 0; ++i, --slowLeft) kinds.push_back(Kind::Slow);
            const int fastBurst = slow > 0 ? std::max(1, fast * 20 / slow) : fastLeft;
            for (int i = 0; i < fastBurst && fastLeft > 0; ++i, --fastLeft) kinds.push_back(Kind::Fast);
        }
    } else {
        // Shuffled, one seed an order.
        kinds.assign(static_cast<std::size_t>(fast), Kind::Fast);
        kinds.resize(static_cast<std::size_t>(count), Kind::Slow);
        std::mt19937 random(static_cast<unsigned>(order));
        std::shuffle(kinds.begin(), kinds.end(), random);
    }
    return kinds;
}

constexpr int kSamples = 2000;
constexpr int kSettled = 100;  // the first samples judged, whose verdict the order may sway

TEST(RunTally, TheReferenceHoldsWhenTheSamplesFallIntoTwoGroups) {
    const double shares[] = {0.35, 0.5, 0.65, 0.8, 0.95, 1.0};
    constexpr int kOrders = 5;  // interleaved, in bursts, three shuffles
    for (const TwoGroups& groups : kGroups) {
        long long medianJudgedDifferently = 0;
        for (double share : shares) {
            for (int order = 0; order < kOrders; ++order) {
                std::vector<Kind> kinds = Ordered(order, share, kSamples);
                // Stalls planted at fixed places, past the settled part.
                long long planted = 0;
                for (int at = kSettled + 17; at < kSamples; at += 61, ++planted)
                    kinds[static_cast<std::size_t>(at)] = Kind::Planted;
                std::mt19937 random(7);
                RunTally tally;
                long long stallsSettled = 0;
                long long slowSettled = 0;
                long long medianStallsSettled = 0;
                for (int i = 0; i < kSamples; ++i) {
                    const Kind kind = kinds[static_cast<std::size_t>(i)];
                    const auto [low, high] = kind == Kind::Fast ? std::pair(groups.fastLow, groups.fastHigh)
                                             : kind == Kind::Slow
                                                 ? std::pair(groups.slowLow, groups.slowHigh)
                                                 : std::pair(groups.plantedLow, groups.plantedHigh);
                    const Sample seconds = std::uniform_real_distribution<float>(low, high)(random);
                    const JudgedSample judged = tally.Judge(Numbered(i + 1, seconds));
                    if (i < kSettled) continue;
                    const bool expected =
                        kind == Kind::Planted || (kind == Kind::Slow && groups.slowAreStalls);
                    ASSERT_EQ(judged.IsStall(), expected)
                        << groups.what << ", fast share " << share << ", order " << order << ", sample "
                        << i + 1 << " of " << seconds << " s against " << judged.reference << " s";
                    stallsSettled += judged.IsStall() ? 1 : 0;
                    slowSettled += kind == Kind::Slow ? 1 : 0;
                    medianStallsSettled +=
                        IsStall(seconds, tally.Histogram().Percentile(50), kDefaultStallFloor) ? 1 : 0;
                }
                // Every planted stall is counted, in every order and share, and nothing else but
                // the throttled samples where they are ten times the faster ones.
                EXPECT_EQ(stallsSettled, planted + (groups.slowAreStalls ? slowSettled : 0))
                    << groups.what << ", fast share " << share << ", order " << order;
                medianJudgedDifferently += medianStallsSettled != stallsSettled ? 1 : 0;
            }
        }
        // The fixture is one that the median fails: where the slower group is the larger, the median
        // sits in it and misses the planted stalls (or the throttled samples).
        if (groups.medianFails) {
            EXPECT_GT(medianJudgedDifferently, 0) << groups.what;
        }
    }
}

}  // namespace
}  // namespace zarvel
