/*
 * Tests RunSummary, which takes judged samples one at a time through Add and answers for a span of
 * time with per-column aggregates (Columns), kept samples (SamplesIn) and a list of stalls
 * (Stalls). It also tests LogRuns, which judges the runs of an opened log. A seeded generator
 * builds runs with jittered steps, repeated times, long gaps and injected stalls, and a
 * brute-force binning of every sample gives the columns the summary must match. The capacity
 * varies between tests, so the summary either keeps every sample or keeps only recent ones plus
 * coarser levels. The tests then check exact columns where a span is kept whole, and otherwise the
 * counts and stall marks that must survive coarsening.
 */
#include "chart/run_summary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "chart/log_runs.h"
#include "chart/sample_chart.h"

namespace zarvel {
namespace {

using TimePoint = RunSummary::TimePoint;
using std::chrono::microseconds;
using std::chrono::nanoseconds;

// Median sample time in seconds, used both as the centre of the usual samples and as every
// generated sample's reference.
constexpr double kMedian = 0.001;
// A fixed start, given as a count of seconds on the summary's clock, so runs and spans built from
// it repeat exactly between test runs.
const TimePoint kStart = TimePoint(std::chrono::seconds(1'800'000'000));

// A run of `count` samples from kStart: mostly one every 20 us, with repeated
// times, long gaps, and stalls of each mark (about one in `stallEvery`).
std::vector<JudgedSample> MadeRun(int count, unsigned seed, int stallEvery = 200) {
    // Seeding the engine makes each run deterministic for a given seed, so a failing span or width
    // can be reproduced.
    std::mt19937 random(seed);
    // A lognormal with mu = log(kMedian) has its median at kMedian; a sigma of 0.2 keeps the usual
    // samples within a small factor of it, far below the injected stalls.
    std::lognormal_distribution<float> usual(std::log(static_cast<float>(kMedian)), 0.2f);
    // Used twice per step, once as microseconds and once as nanoseconds, so steps average about 20
    // us and are rarely round numbers.
    std::uniform_int_distribution<int> step(0, 40);
    // About 0.2% of samples jump ahead 5 to 500 ms, and 5% share the previous sample's time; the
    // rest advance by a step.
    std::bernoulli_distribution gap(0.002), same(0.05);
    // A draw of 0 from 0..stallEvery-1 makes a stall, so about one sample in stallEvery becomes
    // one.
    std::uniform_int_distribution<int> stall(0, stallEvery - 1);
    std::vector<JudgedSample> run;
    run.reserve(static_cast<std::size_t>(count));
    TimePoint when = kStart;
    for (int i = 0; i < count; ++i) {
        if (gap(random)) {
            when += std::chrono::milliseconds(std::uniform_int_distribution<int>(5, 500)(random));
        } else if (!same(random)) {
            when += microseconds(step(random)) + nanoseconds(step(random));
        }
        // Each sample is judged against kMedian; its seconds are overwritten below if it is chosen
        // as a stall.
        JudgedSample judged;
        judged.reference = kMedian;
        judged.sample.seconds = usual(random);
        SampleStamp& stamp = judged.sample.stamp;
        stamp.when = when;
        stamp.run = 3;
        stamp.number = i + 1;
        stamp.sizeKilobytes = 2000;
        // A stall takes 0.02 to 0.026 s (i % 7 picks the extra milliseconds), at least twenty
        // times the median, so it is judged a stall whatever the usual draw was.
        if (stall(random) == 0) {
            const float seconds = 0.02f + 0.001f * static_cast<float>(i % 7);
            judged.sample.seconds = seconds;
            // One cause of each kind in turn; the last has no split, marked as other.
            switch (i % 4) {
                // Cases 0 to 2 each put 90% of the seconds on a different one of the split's three
                // parts; case 2 also gives a writeback sleep reason.
                case 0:
                    stamp.split = {seconds * 0.9f, seconds * 0.05f, seconds * 0.05f, SplitKind::Full};
                    break;
                case 1:
                    stamp.split = {seconds * 0.05f, seconds * 0.9f, seconds * 0.05f, SplitKind::Full};
                    break;
                case 2:
                    stamp.split = {seconds * 0.05f, seconds * 0.05f, seconds * 0.9f, SplitKind::Full};
                    stamp.reason = SleepReason::Writeback;
                    break;
                // Every fourth stall keeps its default split, giving the stalls with no cause
                // recorded.
                default:
                    break;
            }
        }
        run.push_back(judged);
    }
    return run;
}

// Every sample's column as the plain way reads it: floor((t - from) width / span).
std::vector<SummaryColumn> BruteColumns(const std::vector<JudgedSample>& run, TimePoint from, TimePoint to,
                                        int width) {
    // Width 0 or below yields an empty vector rather than a negative size; the early return then
    // leaves every column empty.
    std::vector<SummaryColumn> columns(static_cast<std::size_t>(std::max(width, 0)));
    if (width <= 0 || to <= from) return columns;
    // Long double keeps the product (t - from) * width exact enough for nanosecond offsets across
    // spans of many seconds.
    const long double span = static_cast<long double>((to - from).count());
    for (const JudgedSample& judged : run) {
        const TimePoint when = judged.sample.stamp.when;
        // Spans are half-open: a sample exactly at `to` belongs to no column.
        if (when < from || when >= to) continue;
        // For example, with a 1 s span at width 800, a sample 0.5 s after `from` lands in column
        // floor(0.5e9 * 800 / 1e9) = 400.
        const auto i =
            static_cast<std::size_t>(static_cast<long double>((when - from).count()) * width / span);
        // Clamping to the last column guards against rounding that could give exactly `width` for
        // a sample just before `to`.
        SummaryColumn& column = columns[std::min(i, columns.size() - 1)];
        const float seconds = judged.sample.seconds;
        // The first sample in a column seeds min, max and first; later ones only widen min and
        // max, and each one overwrites last, so first and last follow insertion order.
        if (column.count == 0) {
            column.min = column.max = column.first = seconds;
        } else {
            column.min = std::min(column.min, seconds);
            column.max = std::max(column.max, seconds);
        }
        column.last = seconds;
        ++column.count;
        column.sum += seconds;
        if (judged.IsStall()) {
            ++column.stalls;
            // Each stall sets one bit per mark kind, so a column records which kinds occurred but
            // not how many of each.
            column.marks |= static_cast<std::uint8_t>(1u << static_cast<unsigned>(MarkOf(judged)));
        }
    }
    return columns;
}

// Compares column by column. A size or count mismatch stops with ASSERT, which returns only from
// this helper, so the calling test goes on to its next case.
void ExpectSameColumns(const std::vector<SummaryColumn>& got, const std::vector<SummaryColumn>& want,
                       const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i) {
        const SummaryColumn& g = got[i];
        const SummaryColumn& w = want[i];
        ASSERT_EQ(g.count, w.count) << what << ", column " << i;
        // Empty columns are compared only by count, so their other fields may hold anything.
        if (w.count == 0) continue;
        EXPECT_EQ(g.min, w.min) << what << ", column " << i;
        EXPECT_EQ(g.max, w.max) << what << ", column " << i;
        EXPECT_EQ(g.first, w.first) << what << ", column " << i;
        EXPECT_EQ(g.last, w.last) << what << ", column " << i;
        // Sums are compared with a tolerance of 1e-9 per sample, since the summary may add in a
        // different order or grouping than the brute force does.
        EXPECT_NEAR(g.sum, w.sum, 1e-9 * static_cast<double>(w.count)) << what << ", column " << i;
        EXPECT_EQ(g.stalls, w.stalls) << what << ", column " << i;
        EXPECT_EQ(g.marks, w.marks) << what << ", column " << i;
    }
}

// Feeds the run through Add in order, with the default capacity unless one is given.
RunSummary Summarised(const std::vector<JudgedSample>& run, const SummaryCapacity& capacity = {}) {
    RunSummary summary(capacity);
    for (const JudgedSample& judged : run) summary.Add(judged);
    return summary;
}

// Time stamp of the i-th generated sample; i must be within the run.
TimePoint TimeAt(const std::vector<JudgedSample>& run, std::size_t i) { return run[i].sample.stamp.when; }

// Where every sample is kept one by one, each column is what every sample
// in it gives, whatever the span and width.
TEST(RunSummary, ColumnsAreWhatEverySampleGivesWhereAllAreKept) {
    // 120,000 samples are below the second capacity's 2^17 = 131,072 recent samples, so both
    // capacities keep every sample.
    const std::vector<JudgedSample> run = MadeRun(120'000, 7);
    // The small capacity still keeps these one by one, with levels above
    // them that the columns take their whole buckets from.
    for (const SummaryCapacity capacity :
         {SummaryCapacity{}, SummaryCapacity{.recentSamples = 1 << 17, .buckets = 32, .levels = 3}}) {
        const RunSummary summary = Summarised(run, capacity);
        // The span ends 1 ns after the last sample because `to` is exclusive.
        ASSERT_TRUE(summary.KeptWhole(TimeAt(run, 0), TimeAt(run, run.size() - 1) + nanoseconds(1)));
        const TimePoint first = TimeAt(run, 0), last = TimeAt(run, run.size() - 1);
        struct Span {
            const char* what;
            TimePoint from, to;
        };
        // Spans cover the whole run, spans past both ends, and interior, tiny and empty stretches.
        // One is cut off just before the last sample, and one has edges that fall on no sample.
        const Span spans[] = {
            {"the whole run", first, last + nanoseconds(1)},
            {"beyond both ends", first - std::chrono::seconds(5), last + std::chrono::seconds(5)},
            {"the middle", TimeAt(run, 40'000), TimeAt(run, 80'000)},
            {"a few samples", TimeAt(run, 60'000), TimeAt(run, 60'010)},
            {"a single sample", TimeAt(run, 500), TimeAt(run, 500) + nanoseconds(1)},
            {"less than a nanosecond a column", TimeAt(run, 1000), TimeAt(run, 1000) + nanoseconds(300)},
            {"before the run", first - std::chrono::seconds(5), first},
            {"after the run", last + nanoseconds(1), last + std::chrono::seconds(5)},
            {"the end, cut off", TimeAt(run, 100'000), last},
            {"an odd edge", first + nanoseconds(12'345'677), first + nanoseconds(987'654'323)},
        };
        for (const Span& span : spans) {
            // Widths run from one column to wider than a screen, including a prime, so column
            // edges fall at many different offsets.
            for (int width : {1, 7, 800, 1920, 3840}) {
                ExpectSameColumns(summary.Columns(span.from, span.to, width),
                                  BruteColumns(run, span.from, span.to, width),
                                  std::string(span.what) + " at " + std::to_string(width));
            }
        }
    }
}

TEST(RunSummary, ColumnsOfNothing) {
    const std::vector<JudgedSample> run = MadeRun(100, 3);
    struct Case {
        const char* what;
        int count;
        TimePoint from, to;
        int width;
    };
    // Each case should give exactly max(width, 0) columns, all empty: no samples, no columns, or a
    // span that holds no time.
    const Case cases[] = {
        {"an empty run", 0, kStart, kStart + std::chrono::seconds(1), 10},
        {"a width of 0", 100, kStart, kStart + std::chrono::seconds(1), 0},
        {"a negative width", 100, kStart, kStart + std::chrono::seconds(1), -3},
        {"a span of nothing", 100, kStart, kStart, 10},
        {"a span backwards", 100, kStart + std::chrono::seconds(1), kStart, 10},
    };
    for (const Case& c : cases) {
        // Built from the first `count` samples, so a count of 0 gives a summary that has seen
        // nothing.
        const RunSummary summary = Summarised(std::vector<JudgedSample>(run.begin(), run.begin() + c.count));
        const std::vector<SummaryColumn> columns = summary.Columns(c.from, c.to, c.width);
        EXPECT_EQ(columns.size(), static_cast<std::size_t>(std::max(c.width, 0))) << c.what;
        for (const SummaryColumn& column : columns) EXPECT_TRUE(column.Empty()) << c.what;
    }
}

// Samples that all share one time land in one column, in order.
TEST(RunSummary, SamplesAtOneTime) {
    std::vector<JudgedSample> run = MadeRun(5000, 9);
    // Every sample is moved to one time, so the summary must cope with an entire run of
    // zero-length steps.
    for (JudgedSample& judged : run) judged.sample.stamp.when = kStart;
    const RunSummary summary = Summarised(run);
    for (int width : {1, 3, 800}) {
        ExpectSameColumns(summary.Columns(kStart - microseconds(1), kStart + microseconds(1), width),
                          BruteColumns(run, kStart - microseconds(1), kStart + microseconds(1), width),
                          "one time at " + std::to_string(width));
    }
    // A span of 1 ns at width 1 holds all 5,000 samples; first and last must match the first and
    // last added, which shows the summary keeps insertion order among equal times.
    const std::vector<SummaryColumn> one = summary.Columns(kStart, kStart + nanoseconds(1), 1);
    EXPECT_EQ(one[0].count, 5000);
    EXPECT_EQ(one[0].first, run.front().sample.seconds);
    EXPECT_EQ(one[0].last, run.back().sample.seconds);
}

// A sample stamped before the one before it (the clock set back) is kept at
// that one's time.
TEST(RunSummary, TimesSetBackAreKeptAtTheTimeBefore) {
    // With stallEvery at a million, a stall is a one-in-a-million draw, so the three samples are
    // almost surely ordinary.
    std::vector<JudgedSample> run = MadeRun(3, 1, 1'000'000);
    run[0].sample.stamp.when = kStart + std::chrono::seconds(10);
    // The second sample is stamped 10 s before the first, as if the clock had been set back.
    run[1].sample.stamp.when = kStart;
    run[2].sample.stamp.when = kStart + std::chrono::seconds(11);
    const RunSummary summary = Summarised(run);
    // First and Last report 10 s and 11 s, so the set-back stamp never becomes the earliest time.
    EXPECT_EQ(*summary.First(), kStart + std::chrono::seconds(10));
    EXPECT_EQ(*summary.Last(), kStart + std::chrono::seconds(11));
    const std::vector<JudgedSample> kept = summary.SamplesIn(kStart, kStart + std::chrono::seconds(12));
    ASSERT_EQ(kept.size(), 3u);
    // The middle sample comes back at its predecessor's time yet still carries its own number, 2.
    EXPECT_EQ(kept[1].sample.stamp.when, kStart + std::chrono::seconds(10));
    EXPECT_EQ(kept[1].sample.stamp.number, 2);
}

// A summary that has let go of all but the most recent samples and merged its
// top: every sample of a span counted once, every stall in the span marked in
// its own column or an earlier one, and exact columns where the span is kept.
TEST(RunSummary, CoarseLevelsLoseNoSampleAndNoStall) {
    // Only 256 recent samples and two levels hold 400,000 samples, so most of the run lives only
    // in merged buckets; the large stall list keeps every stall listed.
    const SummaryCapacity capacity{
        .recentSamples = 256, .buckets = 32, .levels = 2, .listedStalls = 1'000'000};
    const std::vector<JudgedSample> run = MadeRun(400'000, 21, 300);
    const RunSummary summary = Summarised(run, capacity);
    // More than twice the recent ring's worth of samples per top bucket shows the top level has
    // merged at least once.
    ASSERT_GT(summary.TopBucketSamples(), 256 * 2) << "the top has merged its buckets";
    EXPECT_EQ(summary.Count(), static_cast<long long>(run.size()));

    std::mt19937 random(5);
    const TimePoint first = TimeAt(run, 0), last = TimeAt(run, run.size() - 1);
    std::vector<std::pair<TimePoint, TimePoint>> spans = {
        {first, last + nanoseconds(1)}, {first - std::chrono::seconds(1), last + std::chrono::seconds(1)}};
    for (int i = 0; i < 30; ++i) {
        // Zooms from about a tenth of the run down to a few samples.
        const std::size_t at = std::uniform_int_distribution<std::size_t>(0, run.size() - 1)(random);
        // Lengths halve with i: i % 12 = 0 gives 40,000 samples, and 11 gives 40,000 >> 11 = 19.
        const std::size_t length = std::size_t{40'000} >> (i % 12);
        spans.emplace_back(TimeAt(run, at),
                           TimeAt(run, std::min(run.size() - 1, at + length)) + nanoseconds(1));
    }
    for (const auto& [from, to] : spans) {
        for (int width : {1, 13, 800, 3840}) {
            const std::vector<SummaryColumn> columns = summary.Columns(from, to, width);
            const std::vector<SummaryColumn> brute = BruteColumns(run, from, to, width);
            long long got = 0, want = 0;
            for (const SummaryColumn& column : columns) got += column.count;
            for (const SummaryColumn& column : brute) want += column.count;
            // Buckets that cross the span's ends come in whole.
            EXPECT_GE(got, want);
            // Over a span that covers the whole run no bucket is cut, so the counts must agree
            // exactly.
            if (from <= first && to > last) {
                EXPECT_EQ(got, want);
            }

            for (std::size_t i = 0; i < brute.size(); ++i) {
                for (StallMark mark : kStallMarks) {
                    if (!brute[i].Has(mark)) continue;
                    bool marked = false;
                    // A stall may be reported in an earlier column, where its coarse bucket
                    // begins, but never in a later one, so the search looks only at columns 0..i.
                    for (std::size_t j = 0; j <= i && !marked; ++j) marked = columns[j].Has(mark);
                    EXPECT_TRUE(marked) << MarkName(mark) << " of column " << i << " at width " << width;
                }
            }
            // Where the summary says it holds the span sample by sample, the columns must match
            // the brute force field for field.
            if (summary.KeptWhole(from, to)) {
                ExpectSameColumns(columns, brute, "kept whole");
            }
        }
    }
    // The most recent samples are kept one by one.
    const TimePoint recent = TimeAt(run, run.size() - 200);
    ASSERT_TRUE(summary.KeptWhole(recent, last + nanoseconds(1)));
    // The whole run is not kept whole, because the older samples exist only in buckets.
    EXPECT_FALSE(summary.KeptWhole(first, last + nanoseconds(1)));
    for (int width : {1, 50, 800})
        ExpectSameColumns(summary.Columns(recent, last + nanoseconds(1), width),
                          BruteColumns(run, recent, last + nanoseconds(1), width), "the recent samples");
}

// Where every column's edges fall on edges of the coarsest buckets, even a
// summary that has let go of nearly every sample gives each column exactly
// what every sample in it gives: the pieces tile the run without a gap or an
// overlap, at every level and across the levels' stretches.
TEST(RunSummary, CoarseColumnsOnBucketEdgesAreExact) {
    // Two levels behind 256 recent samples must cover over a million samples, so the top buckets
    // become large.
    const SummaryCapacity capacity{.recentSamples = 256, .buckets = 32, .levels = 2};
    // The generated run is reused only for its seconds and stalls; its times are replaced with one
    // sample per nanosecond, making a time offset equal to the sample index.
    std::vector<JudgedSample> run = MadeRun((1 << 20) + 1234, 23, 100);
    for (std::size_t i = 0; i < run.size(); ++i)
        run[i].sample.stamp.when = kStart + nanoseconds(i);  // one a nanosecond
    const RunSummary summary = Summarised(run, capacity);
    const long long top = summary.TopBucketSamples();
    // At least 2^14 samples per top bucket shows the merging has gone several steps.
    ASSERT_GE(top, 1 << 14) << "the top has merged its buckets";
    const long long count = static_cast<long long>(run.size());
    // Columns one, two and four top buckets wide, so each column's edges fall on top-bucket edges.
    for (const long long perColumn : {top, 2 * top, 4 * top}) {
        // Whole columns that fit in the run; the 1,234 extra samples fall past the last one.
        const long long columns = count / perColumn;
        struct Span {
            long long first, last;  // in columns
        };
        // The spans are the whole aligned run, one trimmed by a column at each end, the second
        // half, a single column, and one running two columns past the aligned end.
        for (const Span span : {Span{0, columns}, Span{1, columns - 1}, Span{columns / 2, columns},
                                Span{3, 4}, Span{0, columns + 2}}) {
            // Since samples are 1 ns apart, a column index times perColumn is both a sample index
            // and a nanosecond offset from kStart.
            const TimePoint from = kStart + nanoseconds(span.first * perColumn);
            const TimePoint to = kStart + nanoseconds(span.last * perColumn);
            const int width = static_cast<int>(span.last - span.first);
            ExpectSameColumns(
                summary.Columns(from, to, width), BruteColumns(run, from, to, width),
                "columns of " + std::to_string(perColumn) + " from " + std::to_string(span.first));
        }
    }
}

// Counted over the whole run at any width, the coarse summary's columns add
// up to the run: its samples, their sum, their stalls, least and largest.
// At each of a table of capacities, whose levels reach back in different
// proportions to the ring and to each other.
TEST(RunSummary, CoarseColumnsAddUpToTheRun) {
    // One stall in about 50 samples gives around 2,000 stalls to count across the columns.
    const std::vector<JudgedSample> run = MadeRun(100'000, 4, 50);
    long long stalls = 0;
    double sum = 0;
    // Least and largest start from the first sample rather than a sentinel, so any float value
    // compares correctly.
    float least = run[0].sample.seconds, largest = least;
    for (const JudgedSample& judged : run) {
        stalls += judged.IsStall() ? 1 : 0;
        sum += judged.sample.seconds;
        least = std::min(least, judged.sample.seconds);
        largest = std::max(largest, judged.sample.seconds);
    }
    // The capacities range from one level to four and from 32 to 256 buckets, with recent samples
    // from 32 to 4,096, so the levels reach back over different proportions of the run.
    const SummaryCapacity capacities[] = {
        {.recentSamples = 64, .buckets = 32, .levels = 1},
        {.recentSamples = 32, .buckets = 32, .levels = 2},
        {.recentSamples = 4096, .buckets = 32, .levels = 2},
        {.recentSamples = 64, .buckets = 64, .levels = 3},
        {.recentSamples = 1024, .buckets = 256, .levels = 1},
        {.recentSamples = 128, .buckets = 32, .levels = 4},
    };
    for (const SummaryCapacity& capacity : capacities) {
        const RunSummary summary = Summarised(run, capacity);
        const std::string what = std::to_string(capacity.recentSamples) + " kept, " +
                                 std::to_string(capacity.buckets) + " buckets, " +
                                 std::to_string(capacity.levels) + " levels, width ";
        for (int width : {1, 2, 99, 800, 1920}) {
            SummaryColumn total;
            bool any = false;
            for (const SummaryColumn& column :
                 summary.Columns(TimeAt(run, 0), TimeAt(run, run.size() - 1) + nanoseconds(1), width)) {
                if (column.Empty()) continue;
                // The run's first value is the first non-empty column's first; last is overwritten
                // by each non-empty column in turn, so it ends at the last one.
                if (!any) total.first = column.first;
                total.min = any ? std::min(total.min, column.min) : column.min;
                total.max = any ? std::max(total.max, column.max) : column.max;
                total.last = column.last;
                total.count += column.count;
                total.sum += column.sum;
                total.stalls += column.stalls;
                any = true;
            }
            // Counts and stalls must add up exactly even where buckets are coarse; the sum allows
            // 1e-9 per sample.
            EXPECT_EQ(total.count, static_cast<long long>(run.size())) << what << width;
            EXPECT_EQ(total.stalls, stalls) << what << width;
            EXPECT_NEAR(total.sum, sum, 1e-9 * static_cast<double>(run.size())) << what << width;
            EXPECT_EQ(total.min, least) << what << width;
            EXPECT_EQ(total.max, largest) << what << width;
            EXPECT_EQ(total.first, run.front().sample.seconds) << what << width;
            EXPECT_EQ(total.last, run.back().sample.seconds) << what << width;
        }
    }
}

TEST(RunSummary, MemoryStaysBoundedForAnyLengthOfRun) {
    // The stall list is capped at 1,000 entries, so older stalls must be counted rather than kept.
    const SummaryCapacity capacity{.recentSamples = 128, .buckets = 32, .levels = 2, .listedStalls = 1000};
    RunSummary summary(capacity);
    // One stall in about 20 samples gives about 5,000 per round, around 150,000 over 30 rounds,
    // far beyond the 1,000-entry list.
    std::vector<JudgedSample> chunk = MadeRun(100'000, 11, 20);
    std::size_t most = 0;
    for (int round = 0; round < 30; ++round) {
        for (JudgedSample& judged : chunk) {
            // Each round reuses the same chunk with all times 10 s later than in the round before,
            // so the summary keeps taking new samples without a new chunk being built.
            judged.sample.stamp.when += std::chrono::seconds(10);
            summary.Add(judged);
        }
        most = std::max(most, summary.MemoryBytes());
        // Memory is checked after every round against the bound computed from the capacity alone,
        // so it must not grow with the length of the run.
        EXPECT_LE(summary.MemoryBytes(), RunSummary::MaxMemoryBytes(capacity)) << "after round " << round;
    }
    // 30 rounds of 100,000 samples.
    EXPECT_EQ(summary.Count(), 3'000'000);
    // The stalls beyond the list are counted.
    ASSERT_EQ(summary.Stalls().size(), 1000u);
    // About 149,000 stalls fall beyond the list, well over 100,000.
    EXPECT_GT(summary.StallsNotListed(), 100'000);
    EXPECT_TRUE(summary.Stalls().front().IsStall());
    // The defaults hold any run in 256 MiB.
    EXPECT_LE(RunSummary::MaxMemoryBytes(), std::size_t{256} << 20);
}

TEST(RunSummary, TheRecentSamplesComeBackWhole) {
    std::vector<JudgedSample> run = MadeRun(1000, 13, 10);
    for (std::size_t i = 0; i < run.size(); ++i) {
        SampleStamp& stamp = run[i].sample.stamp;
        // Folder changes every 300 samples, sync is on for the first half of each 500, size drops
        // to 0.5 after 700, every third sample is measured, and even indices have a NaN delete
        // time. The kept samples therefore span changes in every field.
        stamp.folder = static_cast<std::uint32_t>(i / 300);
        stamp.sync = i % 500 < 250;
        stamp.sizeKilobytes = i < 700 ? 2000 : 0.5;
        stamp.phases = {0.1f, 0.2f, 0.3f, 0.4f, i % 3 == 0};
        stamp.deleteSeconds = i % 2 ? 0.00125f : std::numeric_limits<float>::quiet_NaN();
        // The floor changes at sample 800, within the 512 kept, so a kept sample must return its
        // own floor rather than one shared by all.
        run[i].floor = i < 800 ? 0.0 : 0.002;  // the floor the run judged by, kept with its run
    }
    const SummaryCapacity capacity{.recentSamples = 512, .buckets = 32, .levels = 2};
    const RunSummary summary = Summarised(run, capacity);
    const std::vector<JudgedSample> kept =
        summary.SamplesIn(TimeAt(run, 0), *summary.Last() + nanoseconds(1));
    // Of 1,000 samples only the 512 most recent come back, the first at index 488.
    ASSERT_EQ(kept.size(), 512u);
    for (std::size_t k = 0; k < kept.size(); ++k) {
        const JudgedSample& want = run[run.size() - 512 + k];
        const JudgedSample& got = kept[k];
        const SampleStamp &w = want.sample.stamp, &g = got.sample.stamp;
        EXPECT_EQ(got.sample.seconds, want.sample.seconds);
        // The reference may differ by float rounding, so it is compared relative to its size.
        EXPECT_NEAR(got.reference, want.reference, 1e-7 * want.reference);
        EXPECT_EQ(got.floor, want.floor);
        EXPECT_EQ(got.IsStall(), want.IsStall());
        EXPECT_EQ(g.when, w.when);
        EXPECT_EQ(g.run, w.run);
        EXPECT_EQ(g.number, w.number);
        EXPECT_EQ(g.sizeKilobytes, w.sizeKilobytes);
        EXPECT_EQ(g.folder, w.folder);
        EXPECT_EQ(g.sync, w.sync);
        EXPECT_EQ(g.split.kind, w.split.kind);
        EXPECT_EQ(g.split.working, w.split.working);
        EXPECT_EQ(g.split.waiting, w.split.waiting);
        EXPECT_EQ(g.split.asleep, w.split.asleep);
        EXPECT_EQ(g.phases.measured, w.phases.measured);
        EXPECT_EQ(g.phases.close, w.phases.close);
        // NaN never equals itself, so NaN-ness is compared first and the value only where it is a
        // number.
        EXPECT_EQ(std::isnan(g.deleteSeconds), std::isnan(w.deleteSeconds));
        if (!std::isnan(w.deleteSeconds)) {
            EXPECT_EQ(g.deleteSeconds, w.deleteSeconds);
        }
        EXPECT_EQ(g.reason, w.reason);
    }
    // KeptFrom is the time of the oldest sample still held one by one.
    EXPECT_EQ(*summary.KeptFrom(), TimeAt(run, run.size() - 512));
    // A span of a few kept samples.
    const std::vector<JudgedSample> few = summary.SamplesIn(TimeAt(run, 900), TimeAt(run, 905));
    for (const JudgedSample& judged : few) {
        EXPECT_GE(judged.sample.stamp.when, TimeAt(run, 900));
        EXPECT_LT(judged.sample.stamp.when, TimeAt(run, 905));
    }
    // A span whose end is before its start holds nothing.
    EXPECT_TRUE(summary.SamplesIn(TimeAt(run, 905), TimeAt(run, 900)).empty());
    // Every stall with its whole stamp, older ones too.
    long long stalls = 0;
    for (const JudgedSample& judged : run) stalls += judged.IsStall() ? 1 : 0;
    // With stalls every ten or so samples, the default list holds them all, including those older
    // than the 512 kept samples.
    ASSERT_EQ(static_cast<long long>(summary.Stalls().size()), stalls);
    EXPECT_EQ(summary.StallsNotListed(), 0);
    // The first listed stall must be the run's earliest stall, so the list keeps its oldest
    // entries.
    EXPECT_EQ(summary.Stalls().front().sample.stamp.number,
              std::find_if(run.begin(), run.end(), [](const JudgedSample& j) {
                  return j.IsStall();
              })->sample.stamp.number);
}

// The stalls are listed compactly: each comes back with its whole stamp,
// judged a stall as it was, with its evidence and its other writers where it
// had them and none where it had not.
TEST(RunSummary, EachListedStallComesBackWhole) {
    std::vector<JudgedSample> run = MadeRun(20'000, 5, 50);
    // Shared writers and evidence are attached to some stalls only, to check that a listed stall
    // gets them back where it had them and comes back without them where it had none.
    auto writers = std::make_shared<OtherWriters>();
    writers->writers.push_back(
        {.pid = 42, .command = "backup", .unit = {}, .writeBytes = 1 << 20, .share = 0.5});
    auto evidence = std::make_shared<const std::string>("vda busy 24 of 25 ms");
    int nth = 0;
    // nth counts stalls only; its residues vary floor, folder, sync, phases and the attachments,
    // so neighbouring stalls differ.
    for (JudgedSample& judged : run) {
        if (!judged.IsStall()) continue;
        judged.floor = nth % 2 == 0 ? 0.001 : 0.002;
        judged.sample.stamp.deleteSeconds = 0.0001f * static_cast<float>(nth);
        judged.sample.stamp.phases = {0.001f, 0.01f, 0.002f, 0.0005f, nth % 3 == 0};
        judged.sample.stamp.folder = static_cast<std::uint32_t>(nth % 2);
        judged.sample.stamp.sync = nth % 2 == 1;
        if (nth % 3 == 1) judged.sample.others = writers;
        if (nth % 4 == 1) judged.evidence = evidence;
        ++nth;
    }
    const RunSummary summary = Summarised(run);
    std::vector<const JudgedSample*> stalls;
    for (const JudgedSample& judged : run)
        if (judged.IsStall()) stalls.push_back(&judged);
    ASSERT_GT(stalls.size(), 100u);
    const std::vector<JudgedSample> listed = summary.Stalls();
    ASSERT_EQ(listed.size(), stalls.size());
    // ListedStalls must agree with the size of the vector Stalls returns.
    ASSERT_EQ(summary.ListedStalls(), stalls.size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const JudgedSample& got = listed[i];
        const JudgedSample& want = *stalls[i];
        const SampleStamp& g = got.sample.stamp;
        const SampleStamp& w = want.sample.stamp;
        EXPECT_TRUE(got.IsStall()) << i;
        EXPECT_EQ(got.floor, want.floor) << i;
        EXPECT_NEAR(got.reference, want.reference, 1e-6 * want.reference) << i;
        EXPECT_EQ(got.sample.seconds, want.sample.seconds) << i;
        EXPECT_EQ(g.when, w.when) << i;
        EXPECT_EQ(g.run, w.run) << i;
        EXPECT_EQ(g.number, w.number) << i;
        EXPECT_EQ(g.sizeKilobytes, w.sizeKilobytes) << i;
        EXPECT_EQ(g.folder, w.folder) << i;
        EXPECT_EQ(g.sync, w.sync) << i;
        EXPECT_EQ(g.split.working, w.split.working) << i;
        EXPECT_EQ(g.split.waiting, w.split.waiting) << i;
        EXPECT_EQ(g.split.asleep, w.split.asleep) << i;
        EXPECT_EQ(g.split.kind, w.split.kind) << i;
        EXPECT_EQ(g.phases.open, w.phases.open) << i;
        EXPECT_EQ(g.phases.write, w.phases.write) << i;
        EXPECT_EQ(g.phases.flush, w.phases.flush) << i;
        EXPECT_EQ(g.phases.close, w.phases.close) << i;
        EXPECT_EQ(g.phases.measured, w.phases.measured) << i;
        EXPECT_EQ(g.deleteSeconds, w.deleteSeconds) << i;
        EXPECT_EQ(g.reason, w.reason) << i;
        EXPECT_EQ(got.Others(), want.Others()) << i;
        EXPECT_EQ(got.Evidence(), want.Evidence()) << i;
        // The cause derived from a rebuilt stall must match the original's, which follows from its
        // split and reason coming back unchanged.
        EXPECT_EQ(CauseOf(got), CauseOf(want)) << i;
        // Stall(i) gives the same i-th stall as the list does.
        EXPECT_EQ(summary.Stall(i).sample.stamp.number, w.number) << i;
    }
}

// The median is kept as a float: a sample at the edge of a stall is still
// judged as it was, and the number comes back from its low bits.
TEST(RunSummary, ARebuiltSampleIsJudgedAsItWas) {
    struct Case {
        float seconds;
        double median;
    };
    // The fixed cases include a zero median and zero seconds, with and without a zero median.
    std::vector<Case> cases = {{0.001f, 0.0001}, {0.0099999f, 0.001}, {1.0f, 0.1},
                               {0.3f, 0.03},     {0.0f, 0.0},         {1.0f, 0.0}};
    // Seconds right at ten times medians that no float holds, on both sides.
    std::mt19937 random(2);
    for (int i = 0; i < 2000; ++i) {
        const double median = std::uniform_real_distribution<double>(1e-7, 1.0)(random);
        // The threshold kStallFactor * median is rounded to a float, then the next floats below
        // and above it are tried too, so any rounding of the stored median would flip one of them.
        const float at = static_cast<float>(kStallFactor * median);
        cases.push_back({at, median});
        cases.push_back({std::nextafter(at, 0.0f), median});
        cases.push_back({std::nextafter(at, 2.0f * at), median});
    }
    // Default capacity, so every case, about 6,000 samples at 1 ns apart, stays kept and listed.
    RunSummary summary;
    std::vector<JudgedSample> given;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        JudgedSample judged;
        judged.sample.seconds = cases[i].seconds;
        judged.reference = cases[i].median;
        judged.sample.stamp.when = kStart + nanoseconds(i);
        judged.sample.stamp.number = 2'100'000'000LL + static_cast<long long>(i);  // beyond 31 bits
        summary.Add(judged);
        given.push_back(judged);
    }
    const std::vector<JudgedSample> kept = summary.SamplesIn(kStart, kStart + std::chrono::seconds(1));
    ASSERT_EQ(kept.size(), given.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(kept[i].IsStall(), given[i].IsStall())
            << kept[i].sample.seconds << " over " << given[i].reference;
        // The rebuilt reference is close to the given one but may lose precision; the stall
        // judgement above must still agree exactly.
        EXPECT_NEAR(kept[i].reference, given[i].reference, 1e-7 * given[i].reference);
        EXPECT_EQ(kept[i].sample.stamp.number, given[i].sample.stamp.number);
    }
    EXPECT_EQ(static_cast<long long>(summary.Stalls().size()),
              std::count_if(given.begin(), given.end(), [](const JudgedSample& j) { return j.IsStall(); }));
}

TEST(RunSummary, ClearStartsAfresh) {
    const SummaryCapacity capacity{.recentSamples = 64, .buckets = 32, .levels = 2};
    const std::vector<JudgedSample> before = MadeRun(50'000, 17, 30);
    std::vector<JudgedSample> after = MadeRun(2000, 19, 30);
    // The second run is set an hour earlier, before anything the first run left, so a stale bucket
    // or bound surviving Clear would show up.
    for (JudgedSample& judged : after) judged.sample.stamp.when -= std::chrono::hours(1);

    RunSummary summary = Summarised(before, capacity);
    // The memory of a summary that has never seen a sample, which Clear must return to.
    const std::size_t empty = RunSummary(capacity).MemoryBytes();
    summary.Clear();
    EXPECT_EQ(summary.Count(), 0);
    EXPECT_FALSE(summary.First());
    EXPECT_FALSE(summary.Last());
    EXPECT_FALSE(summary.KeptFrom());
    EXPECT_TRUE(summary.Stalls().empty());
    EXPECT_EQ(summary.StallsNotListed(), 0);
    EXPECT_EQ(summary.TopBucketSamples(), 0);
    // Equal memory shows Clear releases the levels and the list as well as resetting the counts.
    EXPECT_EQ(summary.MemoryBytes(), empty);
    for (const SummaryColumn& column :
         summary.Columns(kStart - std::chrono::hours(2), kStart + std::chrono::hours(2), 100))
        EXPECT_TRUE(column.Empty());

    for (const JudgedSample& judged : after) summary.Add(judged);
    // A summary built from scratch with the same samples is the reference; the cleared one must
    // match it column by column.
    const RunSummary fresh = Summarised(after, capacity);
    EXPECT_EQ(summary.Count(), fresh.Count());
    EXPECT_EQ(summary.First(), fresh.First());
    EXPECT_EQ(summary.Stalls().size(), fresh.Stalls().size());
    const TimePoint from = TimeAt(after, 0), to = TimeAt(after, after.size() - 1) + nanoseconds(1);
    for (int width : {1, 100, 800})
        ExpectSameColumns(summary.Columns(from, to, width), fresh.Columns(from, to, width), "after Clear");
}

// An opened log's runs are judged with the floor the window has, each run
// afresh: 50 ms among 200 µs samples is a stall above a 1 ms floor, not above 60 ms.
TEST(LogRuns, EachRunIsJudgedWithTheFloorGiven) {
    // A 50 ms sample is a stall above the default floor but not above a 60 ms one.
    for (const double floor : {kDefaultStallFloor, 0.06}) {
        LogRuns runs(floor);
        for (std::size_t run = 0; run < 2; ++run) {
            // Each run begins afresh, so its tally must take the floor LogRuns was built with and
            // not carry over anything from the run before.
            runs.BeginRun({}, run);
            for (long long n = 1; n <= 100; ++n) {
                SampleRecord record;
                // Samples 50 and 100 are the only slow ones, so each run has two stalls or none.
                record.sample.seconds = n % 50 == 0 ? 0.05f : 0.0002f;
                record.sample.stamp.run = static_cast<long long>(run) + 1;
                record.sample.stamp.number = n;
                runs.Take(record);
            }
        }
        ASSERT_EQ(runs.Size(), 2u);
        for (std::size_t run = 0; run < 2; ++run) {
            EXPECT_EQ(runs.At(run).tally.StallFloor(), floor);
            EXPECT_EQ(runs.At(run).tally.Stalls().Stalls(), floor < 0.05 ? 2 : 0) << floor;
        }
    }
}

// A run's delete comes after its sample is added: the review's samples and
// its stalls carry the delete's time, and a delete of another sample than the
// last added changes nothing.
TEST(RunSummary, KeepsTheDeleteTimeNotedAfterTheSample) {
    const std::vector<JudgedSample> run = MadeRun(3000, 11);
    RunSummary summary;
    for (const JudgedSample& judged : run) {
        summary.Add(judged);
        // The delete is noted with the added sample's own stamp and a time of 0.0001 to 0.001 s
        // chosen by its number.
        SampleStamp deleted = judged.sample.stamp;
        deleted.deleteSeconds = 0.0001f * static_cast<float>(judged.sample.stamp.number % 10 + 1);
        summary.NoteDelete(deleted);
        SampleStamp other = deleted;
        // The second delete names the next number, which has not been added yet; its 9 s must not
        // reach any sample.
        other.number += 1;  // not the sample added last
        other.deleteSeconds = 9.0f;
        summary.NoteDelete(other);
    }
    const std::vector<JudgedSample> kept =
        summary.SamplesIn(*summary.First(), *summary.Last() + nanoseconds(1));
    ASSERT_FALSE(kept.empty());
    for (const JudgedSample& judged : kept) {
        const SampleStamp& stamp = judged.sample.stamp;
        // For example, sample 37 expects 0.0001 * (37 % 10 + 1) = 0.0008 s, in both the kept
        // samples and the listed stalls.
        EXPECT_EQ(MeasuredDelete(stamp), 0.0001f * static_cast<float>(stamp.number % 10 + 1)) << stamp.number;
    }
    ASSERT_FALSE(summary.Stalls().empty());
    for (const JudgedSample& stall : summary.Stalls()) {
        const SampleStamp& stamp = stall.sample.stamp;
        EXPECT_EQ(MeasuredDelete(stamp), 0.0001f * static_cast<float>(stamp.number % 10 + 1)) << stamp.number;
    }
}

// An opened log's samples come with their deletes: each run's tally times
// them and finds the slow one, as the run did.
TEST(LogRuns, JudgesTheDeletesTheLogHolds) {
    LogRuns runs;
    runs.BeginRun({}, 0);
    for (long long n = 1; n <= 200; ++n) {
        SampleRecord record;
        record.sample.seconds = 0.0002f;
        record.sample.stamp.run = 1;
        record.sample.stamp.number = n;
        // Only sample 150 has a slow delete, 0.02 s against 0.0001 s for all the others.
        record.sample.stamp.deleteSeconds = n == 150 ? 0.02f : 0.0001f;
        runs.Take(record);
    }
    const SlowDeletes& deletes = runs.At(0).tally.Deletes();
    // All 200 deletes are timed, and just the one is counted and listed as slow, with its number.
    EXPECT_EQ(deletes.Timed(), 200);
    EXPECT_EQ(deletes.Count(), 1);
    ASSERT_EQ(deletes.Listed().size(), 1u);
    EXPECT_EQ(deletes.Listed().front().sample.stamp.number, 150);
}

}  // namespace
}  // namespace zarvel
