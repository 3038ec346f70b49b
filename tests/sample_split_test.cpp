#include "engine/tally/sample_split.h"
#include "report/split_text.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/tally/run_tally.h"

namespace zarvel {
namespace {

// Binary fractions of a second, so that halves and sums are exact.
constexpr float kMs = 0.0009765625f;  // 2^-10 s, "about a millisecond"

StampedSample Split(float seconds, float working, float waiting, float asleep,
                    SplitKind kind = SplitKind::Full) {
    StampedSample sample;
    sample.seconds = seconds;
    sample.stamp.run = 1;
    sample.stamp.split = {working, waiting, asleep, kind};
    return sample;
}

// The rule at its edges: a stall goes to the part that holds at least half of
// its excess over the median.
TEST(CauseOf, ThePartThatHoldsHalfOfTheExcess) {
    struct Case {
        const char* what;
        StampedSample sample;
        double median;
        StallCause cause;
    };
    // A sample of 20 ms over a median of 2 ms: an excess of 18, half of it 9.
    const Case cases[] = {
        {"waiting holds most", Split(20 * kMs, 1 * kMs, 17 * kMs, 2 * kMs), 2 * kMs,
         StallCause::WaitingForCpu},
        {"asleep holds most", Split(20 * kMs, 1 * kMs, 2 * kMs, 17 * kMs), 2 * kMs, StallCause::Asleep},
        {"working holds most", Split(20 * kMs, 18 * kMs, 1 * kMs, 1 * kMs), 2 * kMs, StallCause::Working},
        {"asleep exactly half", Split(20 * kMs, 8 * kMs, 3 * kMs, 9 * kMs), 2 * kMs, StallCause::Asleep},
        {"asleep just under half", Split(20 * kMs, 8 * kMs, 3.5f * kMs, 8.5f * kMs), 2 * kMs,
         StallCause::Unexplained},
        {"none holds half", Split(20 * kMs, 7 * kMs, 6 * kMs, 7 * kMs), 2 * kMs, StallCause::Unexplained},
        // Two parts over half: the larger, and of equal ones the first.
        {"two hold half, asleep larger", Split(20 * kMs, 0, 9 * kMs, 11 * kMs), 2 * kMs, StallCause::Asleep},
        {"two hold exactly half", Split(20 * kMs, 0, 10 * kMs, 10 * kMs), 2 * kMs, StallCause::WaitingForCpu},
        {"working and asleep equal", Split(20 * kMs, 10 * kMs, 0, 10 * kMs), 2 * kMs, StallCause::Working},
        // No excess: nothing to explain.
        {"the median itself", Split(2 * kMs, 0, 2 * kMs, 0), 2 * kMs, StallCause::Unexplained},
        {"below the median", Split(1 * kMs, 1 * kMs, 0, 0), 2 * kMs, StallCause::Unexplained},
        {"a median of 0", Split(1 * kMs, 1 * kMs, 0, 0), 0, StallCause::Working},
        // The CPU time alone.
        {"fallback, working half", Split(20 * kMs, 9 * kMs, 0, 0, SplitKind::WorkingOnly), 2 * kMs,
         StallCause::Working},
        {"fallback, working under half", Split(20 * kMs, 8.5f * kMs, 0, 0, SplitKind::WorkingOnly), 2 * kMs,
         StallCause::NotToldApart},
        {"fallback, no excess", Split(2 * kMs, 2 * kMs, 0, 0, SplitKind::WorkingOnly), 2 * kMs,
         StallCause::Unexplained},
        {"not measured", Split(20 * kMs, 20 * kMs, 0, 0, SplitKind::None), 2 * kMs, StallCause::NotMeasured},
    };
    for (const Case& c : cases) EXPECT_EQ(CauseOf({c.sample, c.median}), c.cause) << c.what;
}

TEST(CauseText, EachCauseHasItsWords) {
    const std::pair<StallCause, const char*> texts[] = {
        {StallCause::Working, "working"},
        {StallCause::WaitingForCpu, "waiting for a CPU"},
        {StallCause::Asleep, "asleep"},
        {StallCause::Unexplained, "unexplained"},
        {StallCause::NotToldApart, "waiting or asleep, not told apart"},
        {StallCause::NotMeasured, "not measured"},
    };
    static_assert(std::size(texts) == kStallCauses);
    for (auto [cause, text] : texts) EXPECT_EQ(CauseText(cause), text);
}

// The watch counts each stall under its cause and nothing else; Clear forgets them.
TEST(StallWatch, CountsTheStallsByCause) {
    StallWatch watch;
    const double median = 1 * kMs;
    watch.Judge(Split(20 * kMs, 1 * kMs, 18 * kMs, 1 * kMs), median);             // waiting
    watch.Judge(Split(30 * kMs, 1 * kMs, 28 * kMs, 1 * kMs), median);             // waiting
    watch.Judge(Split(10 * kMs, 0, 0, 10 * kMs), median);                         // asleep, exactly ten times
    watch.Judge(Split(9 * kMs, 0, 9 * kMs, 0), median);                           // no stall
    watch.Judge(Split(16 * kMs, 4 * kMs, 0, 0, SplitKind::WorkingOnly), median);  // not told apart
    watch.Judge(Split(16 * kMs, 16 * kMs, 0, 0, SplitKind::None), median);        // not measured
    EXPECT_EQ(watch.Stalls(), 5);
    EXPECT_EQ(watch.ByCause(), (CauseCounts{0, 2, 1, 0, 1, 1}));
    EXPECT_EQ(watch.StallsBy(StallCause::WaitingForCpu), 2);
    watch.Clear();
    EXPECT_EQ(watch.ByCause(), CauseCounts{});
}

TEST(SplitSums, SumsEachPartOverAllSamples) {
    SplitSums sums;
    EXPECT_EQ(sums.ShareOf(sums.Working()), 0.0);
    sums.Add(Split(4 * kMs, 1 * kMs, 2 * kMs, 1 * kMs));
    sums.Add(Split(4 * kMs, 3 * kMs, 0, 1 * kMs));
    sums.Add(Split(4 * kMs, 1 * kMs, 0, 0, SplitKind::WorkingOnly));
    sums.Add(Split(4 * kMs, 0, 0, 0, SplitKind::None));
    EXPECT_EQ(sums.Total(), 16 * kMs);
    EXPECT_EQ(sums.Working(), 5 * kMs);
    EXPECT_EQ(sums.Waiting(), 2 * kMs);
    EXPECT_EQ(sums.Asleep(), 2 * kMs);
    EXPECT_EQ(sums.NotToldApart(), 3 * kMs);
    EXPECT_EQ(sums.NotMeasured(), 4 * kMs);
    EXPECT_EQ(sums.Count(SplitKind::Full), 2);
    EXPECT_EQ(sums.Count(SplitKind::WorkingOnly), 1);
    EXPECT_EQ(sums.Count(SplitKind::None), 1);
    EXPECT_EQ(sums.ShareOf(sums.Working()), 5.0 / 16);
    sums.Clear();
    EXPECT_EQ(sums.Total(), 0.0);
    EXPECT_EQ(sums.Count(SplitKind::Full), 0);
}

TEST(RunTally, SumsTheSplitsAndCountsTheStallsByCause) {
    RunTally tally;
    for (int i = 0; i < 9; ++i) ASSERT_EQ(tally.Take(Split(1 * kMs, 1 * kMs, 0, 0)), std::nullopt);
    ASSERT_EQ(tally.Take(Split(16 * kMs, 1 * kMs, 15 * kMs, 0)), std::nullopt);
    EXPECT_EQ(tally.Stalls().StallsBy(StallCause::WaitingForCpu), 1);
    EXPECT_EQ(tally.Split().Working(), 10 * kMs);
    EXPECT_EQ(tally.Split().Waiting(), 15 * kMs);
    tally.Clear();
    EXPECT_EQ(tally.Split().Total(), 0.0);
    EXPECT_EQ(tally.Stalls().ByCause(), CauseCounts{});
}

TEST(SplitText, TheSampleAndItsPartsInItsOwnUnit) {
    struct Case {
        StampedSample sample;
        const char* decimalPoint;
        std::string text;
    };
    const Case cases[] = {
        {Split(0.0257f, 0.0002f, 0.0253f, 0.0002f), ".",
         "25.7 ms: 0.2 ms working \xC2\xB7 25.3 ms waiting for a CPU \xC2\xB7 0.2 ms asleep"},
        {Split(0.0257f, 0.0002f, 0, 0, SplitKind::WorkingOnly), ".",
         "25.7 ms: 0.2 ms working \xC2\xB7 25.5 ms waiting and asleep not told apart"},
        {Split(0.0257f, 0.0002f, 0.0253f, 0.0002f, SplitKind::None), ".", "25.7 ms"},
        {Split(0.0257f, 0.0002f, 0.0253f, 0.0002f), ",",
         "25,7 ms: 0,2 ms working \xC2\xB7 25,3 ms waiting for a CPU \xC2\xB7 0,2 ms asleep"},
        // Three digits of the sample give the places of its parts.
        {Split(0.00025f, 0.00018f, 0, 0.00007f), ".",
         "250 \xC2\xB5s: 180 \xC2\xB5s working \xC2\xB7 0 \xC2\xB5s waiting for a CPU \xC2\xB7 70 \xC2\xB5s "
         "asleep"},
        {Split(0.001f, 0.00012f, 0, 0.00088f), ".",
         "1 ms: 0.12 ms working \xC2\xB7 0 ms waiting for a CPU \xC2\xB7 0.88 ms asleep"},
        {Split(2.5f, 0.01f, 0.49f, 2.0f), ".",
         "2.5 s: 0.01 s working \xC2\xB7 0.49 s waiting for a CPU \xC2\xB7 2 s asleep"},
    };
    for (const Case& c : cases) EXPECT_EQ(SplitText(c.sample, c.decimalPoint), c.text);
    EXPECT_EQ(SplitPartsText(Split(0.0257f, 0, 0, 0, SplitKind::None)), "");
}

TEST(StallCountsText, LargestFirstAndNoneLeftOut) {
    struct Case {
        CauseCounts counts;
        const char* text;
    };
    const Case cases[] = {
        {{1, 9, 2, 0, 0, 0}, "12 stalls: 9 waiting for a CPU, 2 asleep, 1 working"},
        {{0, 0, 1, 0, 0, 0}, "1 stall: 1 asleep"},
        {{}, "no stalls"},
        {{2, 0, 2, 1, 0, 0},
         "5 stalls: 2 working, 2 asleep, 1 unexplained"},  // equal counts in the enum's order
        {{1, 0, 0, 0, 3, 0}, "4 stalls: 3 waiting or asleep, not told apart, 1 working"},
        {{0, 0, 0, 0, 0, 7}, "7 stalls: 7 not measured"},
    };
    for (const Case& c : cases) EXPECT_EQ(StallCountsText(c.counts), c.text);
    EXPECT_EQ(CausesText({1, 9, 2, 0, 0, 0}), "9 waiting for a CPU, 2 asleep, 1 working");
    EXPECT_EQ(CausesText({}), "");
}

TEST(SharesText, WholePercentThatAddUpTo100) {
    const auto of = [](std::initializer_list<StampedSample> samples) {
        SplitSums sums;
        for (const StampedSample& sample : samples) sums.Add(sample);
        return SharesText(sums);
    };
    const std::string dot = " \xC2\xB7 ";
    EXPECT_EQ(of({}), "");
    EXPECT_EQ(of({Split(100 * kMs, 92 * kMs, 3 * kMs, 5 * kMs)}),
              "92 % working" + dot + "3 % waiting for a CPU" + dot + "5 % asleep");
    // Thirds: 33.3 each, one of them rounded up.
    EXPECT_EQ(of({Split(3 * kMs, 1 * kMs, 1 * kMs, 1 * kMs)}),
              "34 % working" + dot + "33 % waiting for a CPU" + dot + "33 % asleep");
    // A share under 1 % reads "<1 %" and takes its whole percent from the
    // rest: never "100 %" beside it, nor a sum past 100.
    EXPECT_EQ(of({Split(1000 * kMs, 997 * kMs, 0, 3 * kMs)}),
              "99 % working" + dot + "0 % waiting for a CPU" + dot + "<1 % asleep");
    EXPECT_EQ(of({Split(10000 * kMs, 9990 * kMs, 5 * kMs, 5 * kMs)}),
              "99 % working" + dot + "<1 % waiting for a CPU" + dot + "<1 % asleep");
    // Three shares of 0.6 % hold 2 %, 1.8 rounded up.
    EXPECT_EQ(
        of({Split(1000 * kMs, 988 * kMs, 6 * kMs, 6 * kMs), Split(6 * kMs, 0, 0, 0, SplitKind::None)}),
        "98 % working" + dot + "<1 % waiting for a CPU" + dot + "<1 % asleep" + dot + "<1 % not measured");
    EXPECT_EQ(of({Split(100 * kMs, 92 * kMs, 0, 0, SplitKind::WorkingOnly)}),
              "92 % working" + dot + "8 % waiting and asleep not told apart");
    EXPECT_EQ(of({Split(4 * kMs, 0, 0, 0, SplitKind::None)}), "100 % not measured");
    EXPECT_EQ(of({Split(4 * kMs, 2 * kMs, 1 * kMs, 1 * kMs),
                  Split(4 * kMs, 2 * kMs, 0, 0, SplitKind::WorkingOnly)}),
              "50 % working" + dot + "13 % waiting for a CPU" + dot + "12 % asleep" + dot +
                  "25 % waiting and asleep not told apart");
}

}  // namespace
}  // namespace zarvel
