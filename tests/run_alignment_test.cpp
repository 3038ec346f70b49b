#include "chart/run_alignment.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/local_time.h"
#include "engine/judged_sample.h"

namespace zarvel {
namespace {

using namespace std::chrono_literals;
using TimePoint = RunSummary::TimePoint;

const TimePoint kMorning = TimePoint(std::chrono::seconds(1'797'000'000)) + 250ms;

// A run of `count` samples `apart` from `start`, a millisecond each but for
// 50 ms stalls at the numbers in `stalls`.
void Fill(RunSummary& run, TimePoint start, long long count, std::chrono::nanoseconds apart,
          const std::vector<long long>& stalls) {
    for (long long number = 1; number <= count; ++number) {
        JudgedSample judged;
        judged.reference = 0.001;
        judged.sample.stamp.when =
            start + std::chrono::duration_cast<TimePoint::duration>(apart * (number - 1));
        judged.sample.stamp.run = 1;
        judged.sample.stamp.number = number;
        judged.sample.seconds = 0.001f;
        if (std::ranges::find(stalls, number) != stalls.end()) judged.sample.seconds = 0.05f;
        ASSERT_EQ(judged.IsStall(), judged.sample.seconds > 0.01f) << number;
        run.Add(judged);
    }
}

// The point of each run that is made to coincide, and the shift that puts
// B's times on A's axis: from their starts, from their first stalls, with B
// before A or after it, and a stall in the very first sample.
TEST(RunAlignment, TheChosenPointsOfBothRunsCoincide) {
    const struct {
        const char* what;
        std::chrono::nanoseconds bLater;  // B's start after A's
        std::vector<long long> stallsA, stallsB;
        AlignPoint point;
        std::chrono::nanoseconds shift;  // B's time + shift = its place on A's axis
    } cases[] = {
        {"starts, B an hour later", 1h, {}, {}, AlignPoint::Starts, -1h},
        {"starts, B earlier", -90s, {5}, {}, AlignPoint::Starts, 90s},
        {"starts, the same moment", 0s, {}, {7}, AlignPoint::Starts, 0s},
        // A's first stall 99 samples of 2 ms in, B's 9 in: B moves 180 ms
        // on from its start's place at A's.
        {"first stalls", 1h, {100, 300}, {10, 20}, AlignPoint::FirstStalls, -1h + 180ms},
        {"first stalls, B's first sample", -5s, {100}, {1}, AlignPoint::FirstStalls, 5s + 198ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RunSummary a, b;
        Fill(a, kMorning, 500, 2ms, c.stallsA);
        Fill(b, kMorning + c.bLater, 500, 2ms, c.stallsB);
        const AlignmentOrReason aligned = AlignRuns(a, "run 1", b, "run 2", c.point);
        ASSERT_TRUE(aligned.alignment) << aligned.reason;
        EXPECT_TRUE(aligned.reason.empty());
        const RunAlignment& alignment = *aligned.alignment;
        EXPECT_EQ(alignment.shift, c.shift);
        EXPECT_EQ(alignment.point, c.point);
        // The chosen points, and every time between the two axes, there and back.
        EXPECT_EQ(alignment.OnA(alignment.b), alignment.a);
        EXPECT_EQ(alignment.OnB(alignment.a), alignment.b);
        EXPECT_EQ(alignment.OnB(alignment.OnA(*b.Last())), *b.Last());
        if (c.point == AlignPoint::Starts) {
            EXPECT_EQ(alignment.a, *a.First());
            EXPECT_EQ(alignment.b, *b.First());
        } else {
            EXPECT_EQ(alignment.a, a.Stalls().front().sample.stamp.when);
            EXPECT_EQ(alignment.b, b.Stalls().front().sample.stamp.when);
            EXPECT_GT(b.Stalls().front().sample.seconds, 0.01f);
        }
    }
}

// Without a stall in a run there is nothing to align at, and the reason
// names the run that lacks it; from their starts works all the same.
TEST(RunAlignment, ARunWithoutAStallCannotBeAlignedAtItsFirstStall) {
    const struct {
        std::vector<long long> stallsA, stallsB;
        long long countA, countB;
        const char* reason;
    } cases[] = {
        {{10}, {}, 100, 100, "run 2 has no stall"},    {{}, {10}, 100, 100, "run 1 has no stall"},
        {{}, {}, 100, 100, "neither run has a stall"}, {{}, {}, 0, 100, "run 1 has no sample yet"},
        {{}, {}, 100, 0, "run 2 has no sample yet"},   {{}, {}, 0, 0, "neither run has a sample yet"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        RunSummary a, b;
        Fill(a, kMorning, c.countA, 1ms, c.stallsA);
        Fill(b, kMorning + 1h, c.countB, 1ms, c.stallsB);
        const AlignmentOrReason aligned = AlignRuns(a, "run 1", b, "run 2", AlignPoint::FirstStalls);
        EXPECT_FALSE(aligned.alignment);
        EXPECT_EQ(aligned.reason, c.reason);
        const AlignmentOrReason fromStarts = AlignRuns(a, "run 1", b, "run 2", AlignPoint::Starts);
        EXPECT_EQ(fromStarts.alignment.has_value(), c.countA > 0 && c.countB > 0);
        if (fromStarts.alignment) {
            EXPECT_EQ(fromStarts.alignment->shift, -1h);
        }
    }
}

TEST(RunAlignment, TheLegendSaysWhereTheRunsMeet) {
    RunSummary a, b;
    Fill(a, kMorning, 100, 1ms, {20});
    Fill(b, kMorning + 1h, 100, 1ms, {40});
    EXPECT_EQ(AlignmentText(*AlignRuns(a, "A", b, "B", AlignPoint::Starts).alignment),
              "aligned at their starts");
    EXPECT_EQ(AlignmentText(*AlignRuns(a, "A", b, "B", AlignPoint::FirstStalls).alignment),
              "aligned at their first stalls, A's at " + TimeOfDayText(kMorning + 19ms) + " and B's at " +
                  TimeOfDayText(kMorning + 1h + 39ms));
}

}  // namespace
}  // namespace zarvel
