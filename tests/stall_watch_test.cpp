#include "engine/tally/stall_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "engine/tally/sample_histogram.h"

namespace zarvel {
namespace {

StampedSample Numbered(long long number, Sample seconds) {
    StampedSample sample;
    sample.seconds = seconds;
    sample.stamp.run = 1;
    sample.stamp.number = number;
    return sample;
}

TEST(StallWatch, AStallIsTenTimesTheMedianAtTheMomentItIsTaken) {
    struct Case {
        Sample seconds;
        double median;
        bool stall;
    };
    // Binary fractions, so that "exactly ten times" is exact in float and double.
    constexpr double kMedian = 0.0009765625;  // 2^-10 s
    const Case cases[] = {
        {0.009765625f, kMedian, true},         // exactly ten times
        {0.0097655f, kMedian, false},          // just under
        {0.5f, kMedian, true},                 // far above
        {0.0009765625f, kMedian, false},       // the median itself
        {0.0f, 0.0, false},                    // a median of 0 makes nothing a stall
        {1.0f, 0.0, false},                    //
        {0.0048828125f, 0.00048828125, true},  // at another scale, exactly ten times
        {0.0048828f, 0.00048828125, false},    // and just under
    };
    for (const Case& c : cases) {
        StallWatch watch;
        watch.Judge(Numbered(1, c.seconds), c.median);
        EXPECT_EQ(watch.Stalls(), c.stall ? 1 : 0) << c.seconds << " over " << c.median;
    }
}

// Random runs with planted spikes, judged as a run judges them (the median of
// the run so far from its histogram), against a brute-force count over the
// exact samples and a full sort for the largest.
TEST(StallWatch, CountsAndKeepsTheLargestAsABruteForceCountDoes) {
    std::mt19937 random(12);
    for (int round = 0; round < 20; ++round) {
        const int count = std::uniform_int_distribution<int>(1, 3000)(random);
        const std::size_t keep = round % 3 == 0 ? 5 : StallWatch::kKept;
        std::lognormal_distribution<float> usual(-8.0f, 0.3f);
        std::uniform_real_distribution<float> spike(15.0f, 80.0f);
        std::bernoulli_distribution planted(0.02);

        StallWatch watch(keep);
        watch.SetFloor(0);  // the factor alone, as the brute-force count has it
        SampleHistogram histogram;
        std::vector<JudgedSample> all;
        long long expectedStalls = 0;
        for (int i = 1; i <= count; ++i) {
            Sample seconds = usual(random);
            if (planted(random)) seconds *= spike(random);
            if (i % 97 == 0 && !all.empty()) seconds = all.back().sample.seconds;  // ties
            histogram.Add(seconds);
            const double median = histogram.Percentile(50);
            watch.Judge(Numbered(i, seconds), median);
            all.push_back({Numbered(i, seconds), median, 0.0});
            if (seconds >= 10.0 * median) ++expectedStalls;
        }
        EXPECT_EQ(watch.Stalls(), expectedStalls) << "round " << round;

        std::stable_sort(all.begin(), all.end(), [](const JudgedSample& a, const JudgedSample& b) {
            return a.sample.seconds > b.sample.seconds;
        });
        all.resize(std::min(all.size(), keep));
        std::vector<JudgedSample> largest = watch.Largest();
        ASSERT_EQ(largest.size(), all.size()) << "round " << round;
        for (std::size_t i = 0; i < all.size(); ++i) {
            EXPECT_EQ(largest[i].sample.seconds, all[i].sample.seconds) << "round " << round << " #" << i;
            EXPECT_EQ(largest[i].sample.stamp.number, all[i].sample.stamp.number) << "round " << round;
            EXPECT_EQ(largest[i].reference, all[i].reference);
        }
        // The largest alone, found without the sort, is the same sample.
        ASSERT_NE(watch.LargestOne(), nullptr);
        EXPECT_EQ(watch.LargestOne()->sample.stamp.number, largest.front().sample.stamp.number);
    }
}

// Every stall is listed in the order taken, far beyond the largest kept,
// up to the list's cap; the count goes on past it.
TEST(StallWatch, ListsEveryStallInTheOrderTakenUpToItsCap) {
    const struct {
        std::size_t cap;
        int stalls;
    } cases[] = {{1000, 939}, {1000, 1000}, {500, 939}, {1, 3}};
    for (const auto& c : cases) {
        StallWatch watch(100, c.cap);
        std::vector<long long> expected;
        long long number = 0;
        for (int i = 0; i < c.stalls; ++i) {
            for (int usual = 0; usual < 5; ++usual) watch.Judge(Numbered(++number, 0.001f), 0.0009765625);
            // Stalls of many sizes, smaller ones too than the largest kept.
            watch.Judge(Numbered(++number, 0.01f + 0.0001f * static_cast<float>(i % 50)), 0.0009765625);
            if (expected.size() < c.cap) expected.push_back(number);
        }
        EXPECT_EQ(watch.Stalls(), c.stalls) << c.cap;
        std::vector<long long> listed;
        for (const JudgedSample& stall : watch.Listed()) {
            EXPECT_TRUE(stall.IsStall());
            listed.push_back(stall.sample.stamp.number);
        }
        EXPECT_EQ(listed, expected) << c.cap << " " << c.stalls;
        EXPECT_EQ(watch.NotListed(), c.stalls - static_cast<long long>(expected.size()));
        EXPECT_LE(watch.Largest().size(), 100u);
        watch.Clear();
        EXPECT_TRUE(watch.Listed().empty());
        EXPECT_EQ(watch.NotListed(), 0);
    }
}

// The edges of the rule: at least ten times the reference and at least the
// floor, each just below and at its bound, in binary fractions so that "at"
// is exact in float and double.
TEST(StallWatch, AStallIsAtLeastTheFloorAsWellAsTenTimesTheReference) {
    constexpr double kFloor = 0.0009765625;        // 2^-10 s, about 1 ms
    constexpr double kTiny = 0.00000762939453125;  // 2^-17 s: ten times it is far below the floor
    constexpr double kSixteenth = kFloor / 16;     // 2^-14 s; ten times it, 5 * 2^-13, is exact
    const Sample belowFloor = std::nextafter(static_cast<Sample>(kFloor), 0.0f);
    const Sample belowTen = std::nextafter(static_cast<Sample>(10 * kFloor), 0.0f);
    struct Case {
        const char* what;
        Sample seconds;
        double reference;
        double floor;
        bool stall;
    };
    const Case cases[] = {
        {"at the floor, far above ten times", static_cast<Sample>(kFloor), kTiny, kFloor, true},
        {"just below the floor", belowFloor, kTiny, kFloor, false},
        {"ten times a tiny reference, below the floor", static_cast<Sample>(10 * kTiny), kTiny, kFloor,
         false},
        {"at ten times, above the floor", static_cast<Sample>(10 * kFloor), kFloor, kFloor, true},
        {"just below ten times, above the floor", belowTen, kFloor, kFloor, false},
        {"at ten times and at the floor at once", static_cast<Sample>(10 * kSixteenth), kSixteenth,
         10 * kSixteenth, true},
        {"just below both at once", std::nextafter(static_cast<Sample>(10 * kSixteenth), 0.0f), kSixteenth,
         10 * kSixteenth, false},
        {"no floor: ten times a tiny reference", static_cast<Sample>(10 * kTiny), kTiny, 0.0, true},
        {"no floor: just below ten times", std::nextafter(static_cast<Sample>(10 * kTiny), 0.0f), kTiny, 0.0,
         false},
        {"no reference yet, no floor", 1.0f, 0.0, 0.0, false},
        {"a sample of 0 with no floor", 0.0f, 0.0, 0.0, false},
        {"the default floor, 1 ms: just above it", 0.001f, kTiny, kDefaultStallFloor, true},
        {"the default floor, 1 ms: just below it", 0.00099999f, kTiny, kDefaultStallFloor, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsStall(c.seconds, c.reference, c.floor), c.stall) << c.what;
        const JudgedSample judged{Numbered(1, c.seconds), c.reference, c.floor};
        EXPECT_EQ(judged.IsStall(), c.stall) << c.what;
        StallWatch watch;
        watch.SetFloor(c.floor);
        watch.Judge(Numbered(1, c.seconds), c.reference);
        EXPECT_EQ(watch.Stalls(), c.stall ? 1 : 0) << c.what;
        // What the watch keeps carries the floor it was judged with, so that every reader agrees.
        ASSERT_NE(watch.LargestOne(), nullptr);
        EXPECT_EQ(watch.LargestOne()->floor, c.floor) << c.what;
        EXPECT_EQ(watch.LargestOne()->IsStall(), c.stall) << c.what;
    }
    // Without a floor given, a sample is judged with the default one.
    EXPECT_EQ(JudgedSample{}.floor, kDefaultStallFloor);
    EXPECT_FALSE(IsStall(0.0005f, kTiny));
    EXPECT_EQ(StallWatch().Floor(), kDefaultStallFloor);
}

TEST(StallWatch, ClearForgetsTheRun) {
    StallWatch watch;
    watch.SetFloor(0.25);
    watch.Judge(Numbered(1, 1.0f), 0.001);
    watch.Clear();
    EXPECT_EQ(watch.Floor(), 0.25);  // a setting, not a figure of the run
    EXPECT_EQ(watch.Stalls(), 0);
    EXPECT_TRUE(watch.Largest().empty());
    EXPECT_EQ(watch.LargestOne(), nullptr);
}

// Who else was writing goes onto the stall judged last, in the list and
// among the largest, and onto no other sample.
TEST(StallWatch, TheOthersOfTheStallJudgedLastGoOntoWhatIsKeptOfIt) {
    const struct {
        const char* what;
        bool stall;
    } cases[] = {{"a stall", true}, {"a sample that is no stall", false}};
    for (const auto& c : cases) {
        StallWatch watch(3);
        long long number = 0;
        for (int i = 0; i < 5; ++i) watch.Judge(Numbered(++number, 0.002f), 0.001);
        StampedSample last = Numbered(++number, c.stall ? 0.5f : 0.0021f);
        watch.Judge(last, 0.001);
        auto others = std::make_shared<OtherWriters>();
        others->writers.push_back({4242, "nightly-backup", "backup.service", 480u << 20U, 0.93});
        last.others = others;
        watch.NoteOthers(last);
        long long carrying = 0;
        for (const JudgedSample& kept : watch.Largest()) {
            if (kept.Others()) {
                ++carrying;
                EXPECT_EQ(kept.sample.stamp.number, number) << c.what;
                EXPECT_EQ(kept.Others()->writers.at(0).command, "nightly-backup") << c.what;
            }
        }
        EXPECT_EQ(carrying, 1) << c.what;
        ASSERT_EQ(watch.Listed().size(), c.stall ? 1u : 0u) << c.what;
        if (c.stall) {
            EXPECT_EQ(watch.Listed().back().Others(), others.get()) << c.what;
        }
    }
}

}  // namespace
}  // namespace zarvel
