#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

#include "base/sample.h"
#include "chart/stall_mark.h"
#include "engine/tally/stall_watch.h"

namespace zarvel {

// The samples of one pixel column, or of one bucket of samples: enough to draw
// them as a line exactly as every sample would be drawn (the first and last
// join the neighbours, the least and largest span the column), with the stalls
// among them and their marks.
struct SummaryColumn {
    float min = 0, max = 0, first = 0, last = 0;  // seconds
    long long count = 0;
    double sum = 0;  // seconds
    long long stalls = 0;
    std::uint8_t marks = 0;  // bit 1 << StallMark for each mark a stall in it has
    bool Empty() const { return count == 0; }
    bool Has(StallMark mark) const { return (marks & (1u << static_cast<unsigned>(mark))) != 0; }
};

// How much a RunSummary keeps; the defaults hold any run in at most 256 MiB
// (MaxMemoryBytes). Counts of samples and buckets are powers of two.
struct SummaryCapacity {
    std::size_t recentSamples = std::size_t{1} << 21;  // kept one by one, the most recent
    std::size_t buckets = std::size_t{1} << 16;        // per level, at least; a power of two, 32 or more
    int levels = 4;                                    // of buckets of 16, 256, 4096, 65536 samples
    std::size_t listedStalls = StallWatch::kListed;
};

// Samples per bucket of the first level, and buckets of a level per bucket of
// the next.
inline constexpr int kSummaryFanOut = 16;

// A whole run since its Start, in memory that stays bounded for any length of
// run. The strip under the chart and the review draw from it. Filled outside
// the timed interval, on the measuring thread. bench/summary_bench.cpp: Add
// about 17 ns of CPU time; 10^8 samples in 126 MiB, a day at 59,000 a second
// in 230 MiB; Columns of either at any zoom and 3840 columns within 4 ms. The
// defaults keep the last 2^21 samples one by one (36 s at 59,000 a second),
// and hold any run in at most 233 MiB, a million stalls listed.
//
// It holds:
//   - the most recent samples one by one (recentSamples of them), each in 56
//     bytes with its time, seconds, median, split, number, phases, delete
//     time and reason; the run, size, folder and sync once per distinct set.
//     The median is kept as a float, rebuilt so that the sample is judged as
//     it was; the number from its low 32 bits, exact while it is within 2^31
//     of the sample's place in the run (as a run numbers them, from 1);
//   - levels of buckets, level l (from 1) of 16^l consecutive samples each,
//     with their least, largest, first and last seconds, count, sum, stalls,
//     marks and first and last times. Each level keeps its most recent
//     buckets, `buckets` of them or more (LevelCapacities), and reaches
//     further back than the level below;
//   - a top level that holds what the coarsest level let go, from the run's
//     first sample: when it is full it merges its buckets in pairs, so that
//     its buckets double in size and its count stays within `buckets`;
//   - every stall with its whole stamp, the first listedStalls of them.
//
// Times are kept non-decreasing: a sample stamped before the one before it
// (the wall clock set back) is kept at that one's time.
//
// Columns: the run is cut into pieces, each sample by itself where it is kept
// one by one, elsewhere the finest bucket kept for that stretch of the run (a
// level's stretch begins on an edge of the next coarser level's buckets). A
// piece is counted whole in the column that holds its first time; one that
// began before `from` and ends at or after it, in the first column. A column
// takes its pieces in the largest whole buckets kept, so that it costs at most
// a few hundred steps whatever it spans.
//   - Where the span's samples are kept one by one (KeptWhole), each column
//     holds exactly the samples whose times are in it, as a pass over every
//     sample would: drawing its least, largest, first and last gives the same
//     line as drawing every sample.
//   - Where only buckets are left, a column's edge is resolved to a bucket of
//     that stretch's level: a bucket that crosses a column's edge is counted
//     whole in the column of its first time, and one that crosses an end of
//     the span brings its samples outside the span with it. Each column's
//     figures are exact for the buckets it was given; every sample whose time
//     is in the span is counted in exactly one column; every stall is counted
//     and marked in one at every zoom, in its own column or an earlier one by
//     at most the time its bucket spans: never later, never lost.
class RunSummary {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    explicit RunSummary(const SummaryCapacity& capacity = {});

    // Starts afresh, and gives the memory back.
    void Clear();

    // The next sample of the run, in the order taken, as the run judged it.
    void Add(const JudgedSample& judged);
    // The time of the delete of the sample added last (its stamp's
    // deleteSeconds), which comes after its Add; a stamp of another sample
    // changes nothing.
    void NoteDelete(const SampleStamp& stamp);

    long long Count() const { return count_; }
    // The times (SampleStamp::when) of the run's first and last samples; none
    // before a sample.
    std::optional<TimePoint> First() const;
    std::optional<TimePoint> Last() const;

    // The samples whose times are in [from, to), in `width` columns of equal
    // time, column i from from + i (to - from) / width. Empty columns where
    // there is no sample.
    std::vector<SummaryColumn> Columns(TimePoint from, TimePoint to, int width) const;

    // Every stall of the run, in the order taken, up to listedStalls; and how
    // many came after those.
    const std::vector<JudgedSample>& Stalls() const { return stalls_; }
    // The listed stall of `stamp`'s run and number,
    // with what only the list keeps (its evidence, who else was writing);
    // null for a sample that is not listed.
    const JudgedSample* ListedStall(const SampleStamp& stamp) const;
    long long StallsNotListed() const { return stallCount_ - static_cast<long long>(stalls_.size()); }

    // Whether every sample whose time is in [from, to) is kept one by one.
    bool KeptWhole(TimePoint from, TimePoint to) const;
    // The time of the oldest sample kept one by one; none before a sample.
    std::optional<TimePoint> KeptFrom() const;
    // The samples kept one by one whose times are in [from, to), in order.
    std::vector<JudgedSample> SamplesIn(TimePoint from, TimePoint to) const;

    // What the summary holds in memory, in bytes.
    std::size_t MemoryBytes() const;
    // The most it can hold with `capacity`, for a run of any length.
    static std::size_t MaxMemoryBytes(const SummaryCapacity& capacity = {});
    // The buckets each level keeps with `capacity`, from the finest: at least
    // `buckets`, and enough to cover the level below and two of its own
    // buckets more, so that each level reaches further back than the one below.
    static std::vector<long long> LevelCapacities(const SummaryCapacity& capacity);

    // Samples per bucket of the top level; 0 while it is empty.
    long long TopBucketSamples() const;

private:
    // The samples of a bucket; times as system_clock ticks.
    struct Bucket {
        std::int64_t firstTime = 0, lastTime = 0;
        double sum = 0;
        long long count = 0;
        float min = 0, max = 0, first = 0, last = 0;
        std::uint32_t stalls = 0;
        std::uint8_t marks = 0;
    };
    // A ring of the most recent buckets of 1 << shift samples, and the one
    // being filled.
    struct Level {
        std::vector<Bucket> ring;
        long long capacity = 0;
        int shift = 0;
        long long closed = 0;  // buckets completed since the run's start
        Bucket open;
        long long HeldFrom() const { return std::max(0LL, closed - capacity); }
        bool Holds(long long bucket) const { return bucket >= HeldFrom() && bucket < closed; }
        const Bucket& At(long long bucket) const { return ring[static_cast<std::size_t>(bucket % capacity)]; }
    };
    // One sample kept one by one, but for its time: what its JudgedSample is
    // rebuilt from. The time is kept apart, so that a search reads only times.
    struct Recent {
        float reference = 0;  // as float; rebuilt to judge the sample as it was judged
        float seconds = 0, working = 0, waiting = 0, asleep = 0;
        float open = 0, write = 0, flush = 0, close = 0, deleteSeconds = 0;
        std::uint32_t number = 0;  // the low 32 bits; the rest from the sample's place in the run
        std::uint16_t constants = 0;
        std::uint8_t kinds = 0;  // split kind, bits 0-1; phases measured, bit 2; mark, bits 3-5
        SleepReason reason = SleepReason::None;
    };
    static_assert(sizeof(Recent) == 48);
    struct Constants {
        long long run = 0;
        double sizeKilobytes = 0;
        std::uint32_t folder = 0;
        bool sync = false;
        double floor = 0;  // the stall floor the run judged by
        auto Key() const { return std::tuple(run, sizeKilobytes, folder, sync, floor); }
    };
    struct Region;
    static constexpr std::size_t kMaxConstants = 4096;

    Recent& RecentAt(long long index);
    const Recent& RecentAt(long long index) const;
    std::int64_t& RecentTime(long long index);
    std::int64_t RecentTime(long long index) const;
    std::uint16_t ConstantsOf(const SampleStamp& stamp, double floor);
    void CloseBucket(std::size_t level);
    void AppendToTop(const Bucket& bucket);
    std::vector<Region> Regions() const;
    long long PieceBoundary(const std::vector<Region>& regions, std::int64_t time, bool byLast,
                            long long hint) const;
    void Gather(long long from, long long to, SummaryColumn& column) const;
    JudgedSample Rebuilt(long long index) const;
    long long RecentStart() const;
    long long FirstRecentAtOrAfter(std::int64_t time) const;

    SummaryCapacity capacity_;
    int blockShift_ = 0;
    long long count_ = 0;
    std::int64_t firstTime_ = 0;  // the first sample's stamp, as given
    std::int64_t lastTime_ = 0;   // the last sample's time as kept
    // The ring of recent samples in blocks, which it gains as it grows: no copy.
    std::vector<std::vector<Recent>> recent_;
    std::vector<std::vector<std::int64_t>> recentTimes_;
    std::vector<Level> levels_;
    std::vector<Bucket> top_;
    int topShift_ = 0;      // top buckets hold 1 << topShift_ samples, the last one up to that
    long long topEnd_ = 0;  // the samples the top holds, from the first
    std::vector<Constants> constants_;
    std::map<std::tuple<long long, double, std::uint32_t, bool, double>, std::uint16_t> constantsIndex_;
    std::uint16_t lastConstants_ = 0;
    long long lastRun_ = 0, lastNumber_ = 0;  // of the sample added last
    bool lastListed_ = false;                 // whether it went into stalls_
    std::vector<JudgedSample> stalls_;
    long long stallCount_ = 0;
};

}  // namespace zarvel
