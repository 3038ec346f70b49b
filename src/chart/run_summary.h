#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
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

// The value bins of the heatmap: 5 a decade from 1 us to 1000 s, each a
// factor of 10^0.2 (about 1.585) wide, with one below 1 us and one at 1000 s
// or more. Bin b (1 to 45) holds [HeatBinLow(b), HeatBinHigh(b)).
inline constexpr int kHeatBinsPerDecade = 5;
inline constexpr int kHeatBins = 9 * kHeatBinsPerDecade + 2;  // 47
inline constexpr double kHeatLeast = 1e-6, kHeatMost = 1e3;   // seconds
// The bin of a sample's value: 0 below 1 us (and for NaN), kHeatBins - 1 at
// 1000 s or more.
int HeatBinOf(float seconds);
// The ends of bin b: 0 for the low end of bin 0, infinity for the high end of
// the last.
double HeatBinLow(int bin);
double HeatBinHigh(int bin);

// The samples of `width` columns of equal time by value bin: counts[column *
// kHeatBins + bin], and each column's least and largest sample.
struct HeatColumns {
    int width = 0;
    std::vector<std::uint64_t> counts;
    std::vector<float> min, max;
    std::uint64_t Count(int column, int bin) const {
        return counts[static_cast<std::size_t>(column) * kHeatBins + static_cast<std::size_t>(bin)];
    }
    std::uint64_t Most() const;  // the largest count of a cell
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
// about 25 ns of CPU time with the heatmap's bins (on a loaded machine);
// 10^8 samples in 129.2 MiB; Columns at any zoom and 3840 columns within 4
// ms. The defaults keep the last 2^21 samples one by one (36 s at 59,000 a
// second), and hold any run in at most 240.1 MiB, 900,000 stalls listed.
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
//   - for the heatmap, each bucket of the levels from the third (of 4096
//     samples; from a finer one where fewer samples are kept one by one) and
//     of the top with its samples' counts in the kHeatBins value bins;
//   - every stall with its whole stamp, the first listedStalls of them, in 64
//     bytes each and its shared pointers apart where it has them.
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

    // The samples whose times are in [from, to) by value bin, in `width`
    // columns cut as Columns cuts them: exact where they are kept one by one,
    // elsewhere each bucket of the binned levels counted whole in the column
    // of its first time.
    HeatColumns Heat(TimePoint from, TimePoint to, int width) const;
    // The values of the samples kept one by one whose times are in [from, to).
    void ValuesIn(TimePoint from, TimePoint to, std::vector<float>& values) const;

    // Every stall of the run, in the order taken, up to listedStalls; and how
    // many came after those. Kept compactly, rebuilt when asked for.
    std::vector<JudgedSample> Stalls() const;
    std::size_t ListedStalls() const { return stalls_.size(); }
    JudgedSample Stall(std::size_t index) const;
    // The listed stall of `stamp`'s run and number, with what only the list
    // keeps (its evidence, who else was writing); none for a sample that is
    // not listed.
    std::optional<JudgedSample> ListedStall(const SampleStamp& stamp) const;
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
    // A listed stall: what its JudgedSample is rebuilt from; its shared
    // pointers (evidence, other writers) apart, only where it has them.
    struct Listed {
        std::int64_t when = 0;
        long long number = 0;
        float reference = 0;  // rebuilt, as a recent sample's, to judge it a stall as it was
        float seconds = 0, working = 0, waiting = 0, asleep = 0;
        float open = 0, write = 0, flush = 0, close = 0, deleteSeconds = 0;
        std::uint32_t pointers = kNoPointers;  // into listedPointers_
        std::uint16_t constants = 0;
        std::uint8_t kinds = 0;  // split kind, bits 0-1; phases measured, bit 2
        SleepReason reason = SleepReason::None;
    };
    static constexpr std::uint32_t kNoPointers = 0xffffffffu;
    static_assert(sizeof(Listed) == 64);
    struct ListedPointers {
        std::shared_ptr<const OtherWriters> others;
        std::shared_ptr<const std::string> evidence;
    };
    // The value bins of the buckets of a binned level, by ring slot: 16 bits
    // a count where a bucket holds at most 2^16 samples (a bin of all 2^16
    // wraps to 0, and is the bin of the bucket's least), else 32.
    struct LevelBins {
        std::vector<std::uint16_t> narrow;
        std::vector<std::uint32_t> wide;
        std::array<std::uint32_t, kHeatBins> open{};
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
    void AppendToTop(const Bucket& bucket, const std::uint32_t* bins);
    static bool WideBins(int shift) { return shift > 16; }
    static double ListedReference(const Listed& kept, double floor);
    static std::size_t BinnedFrom(const SummaryCapacity& capacity);
    std::vector<Region> Regions(std::size_t finest = 0) const;
    void GatherHeat(long long from, long long to, HeatColumns& heat, int column) const;
    void AddBins(std::size_t level, std::size_t slot, std::uint32_t* into) const;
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
    std::size_t binnedFrom_ = 0;          // the finest level with value bins; the coarser have them too
    std::vector<LevelBins> bins_;         // by level from binnedFrom_
    std::vector<std::uint32_t> topBins_;  // kHeatBins a top bucket
    // The level just finer than binnedFrom_ keeps bins too for its buckets
    // among the samples kept one by one, in a ring of its own, so that the
    // heatmap of those takes them a bucket at a time: none where binnedFrom_
    // is the first level.
    LevelBins recentBins_;
    long long recentBinsCapacity_ = 0;
    std::vector<Bucket> top_;
    int topShift_ = 0;      // top buckets hold 1 << topShift_ samples, the last one up to that
    long long topEnd_ = 0;  // the samples the top holds, from the first
    std::vector<Constants> constants_;
    std::map<std::tuple<long long, double, std::uint32_t, bool, double>, std::uint16_t> constantsIndex_;
    std::uint16_t lastConstants_ = 0;
    long long lastRun_ = 0, lastNumber_ = 0;  // of the sample added last
    bool lastListed_ = false;                 // whether it went into stalls_
    std::vector<Listed> stalls_;
    std::vector<ListedPointers> listedPointers_;
    long long stallCount_ = 0;
};

}  // namespace zarvel
