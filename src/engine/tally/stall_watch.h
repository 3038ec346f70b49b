#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/sample.h"
#include "engine/tally/sleep_reason.h"

namespace zarvel {

// A stall: a sample at least this many times the run's reference at the
// moment it was taken, and at least the stall floor.
inline constexpr double kStallFactor = 10.0;

// The least a stall takes, whatever the reference: without it a run of tiny
// files, whose samples take tens of microseconds, has a "stall" at every
// small hiccup. Set with --stall-floor and in the chart's menu.
inline constexpr double kDefaultStallFloor = 0.001;  // seconds

// The percentile of the run so far that a sample is judged against: the
// typical time of the run's faster samples. Why not the median: the samples
// of a disk that throttles now and then fall into two groups, and the median
// jumps between them as their shares change from run to run; the 25th
// percentile stays with the faster group while it holds more than a quarter
// of the samples (docs/design.md, "The stall reference and the floor").
inline constexpr double kReferencePercentile = 25.0;

// Whether `seconds` is a stall against the run's `reference` when it was
// judged, and at least `floor` seconds; there is none before the run has a
// reference.
inline bool IsStall(Sample seconds, double reference, double floor = kDefaultStallFloor) {
    return reference > 0 && seconds >= kStallFactor * reference && seconds >= floor;
}

// A sample with what it was judged against.
struct JudgedSample {
    StampedSample sample;
    // The reference the sample was judged by: the run's 25th percentile when
    // it was taken (kReferencePercentile), seconds. Named so from the days
    // when it was the median.
    double median = 0;
    // The stall floor the sample was judged with, seconds.
    double floor = kDefaultStallFloor;
    // For an asleep stall, what its reason (sample.stamp.reason) was judged
    // from: "vda busy 24 of 25 ms; 3 writes, 1 flush"; else none. Shared, so
    // that a run's listed stalls carry a pointer each, not a string.
    std::shared_ptr<const std::string> evidence{};
    double Reference() const { return median; }
    std::string_view Evidence() const { return evidence ? std::string_view(*evidence) : std::string_view(); }
    double TimesMedian() const { return median > 0 ? sample.seconds / median : 0.0; }
    double TimesReference() const { return TimesMedian(); }
    bool IsStall() const { return zarvel::IsStall(sample.seconds, median, floor); }
};

// Where a stall's time went: the part of its split (working, waiting for a
// CPU, asleep) that holds at least half of its excess over the reference, the
// excess being its seconds less the reference; of two such parts the larger, of
// equal ones the first in this order. Unexplained when no part holds half,
// and for a sample with no excess (nothing to explain). With only the CPU
// time measured: working when it holds half, else waiting or asleep, not told
// apart. NotMeasured for a sample without a split.
enum class StallCause : std::uint8_t {
    Working,
    WaitingForCpu,
    Asleep,
    Unexplained,
    NotToldApart,
    NotMeasured
};
inline constexpr std::size_t kStallCauses = 6;

// "working", "waiting for a CPU", "asleep", "unexplained", "waiting or
// asleep, not told apart", "not measured".
std::string_view CauseText(StallCause cause);

StallCause CauseOf(const JudgedSample& judged);

// The stalls of a run by cause, indexed by StallCause.
using CauseCounts = std::array<long long, kStallCauses>;

// Counts a run's stalls and keeps its largest samples with their stamps, in
// memory that does not grow with the run: a heap of at most `keep` samples,
// so that a sample costs a comparison with the smallest kept one and, when it
// is larger, a heap step of log2(keep) moves.
//
// Every stall is kept too, in the order taken, up to kListed of them: stalls
// are rare, and a list of them in full is what a person reads them from. The
// cap holds the list near 100 MB (112 bytes a stall, the floor included), as
// a million stalls of 104 bytes did before the floor; the run summary keeps
// as many.
class StallWatch {
public:
    static constexpr std::size_t kKept = 100;
    static constexpr std::size_t kListed = 900'000;

    explicit StallWatch(std::size_t keep = kKept, std::size_t listed = kListed);

    void Clear();

    // The stall floor of the samples judged from now on, seconds (>= 0).
    void SetFloor(double seconds);
    double Floor() const { return floor_; }

    // `median` is the run's reference with this sample counted; judged with
    // the watch's floor.
    void Judge(const StampedSample& sample, double median);
    // A sample judged before, counted as it was judged: its reference and
    // floor, its reason set when it is an asleep stall.
    void Judge(const JudgedSample& judged);
    // The delete time of the sample judged last, onto what is kept of it.
    void NoteDelete(const StampedSample& sample);

    long long Stalls() const { return stalls_; }
    const CauseCounts& ByCause() const { return byCause_; }
    long long StallsBy(StallCause cause) const { return byCause_[static_cast<std::size_t>(cause)]; }
    // The asleep stalls by the reason they were given.
    const ReasonCounts& ByReason() const { return byReason_; }
    // The largest samples, largest first; of equal ones the earlier first.
    std::vector<JudgedSample> Largest() const;
    // The first of those, without sorting the rest; none before a sample.
    const JudgedSample* LargestOne() const;
    // The run's stalls in the order taken, the first kListed; and how many
    // came after those.
    const std::vector<JudgedSample>& Listed() const { return listed_; }
    long long NotListed() const { return stalls_ - static_cast<long long>(listed_.size()); }

private:
    std::size_t keep_;
    std::vector<JudgedSample> heap_;  // smallest kept on top
    std::vector<JudgedSample> listed_;
    std::size_t listCap_ = kListed;
    long long stalls_ = 0;
    CauseCounts byCause_{};
    ReasonCounts byReason_{};
    double floor_ = kDefaultStallFloor;
    bool lastKept_ = false;    // the sample judged last went into the heap
    bool lastListed_ = false;  // and into the list
};

}  // namespace zarvel
