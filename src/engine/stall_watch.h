#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/sample.h"

namespace zarvel {

// A stall: a sample at least this many times the run's median at the moment
// it was taken.
inline constexpr double kStallFactor = 10.0;

// The least time a stall or a slow delete takes, whatever the median, in
// seconds.
inline constexpr double kStallFloorSeconds = 0.001;

// Whether `seconds` is a stall against the run's `median` when it was
// judged; there is none before the run has a median.
inline bool IsStall(Sample seconds, double median) { return median > 0 && seconds >= kStallFactor * median; }

// A sample with what it was judged against.
struct JudgedSample {
    StampedSample sample;
    double median = 0;  // the run's median when it was taken, seconds
    double TimesMedian() const { return median > 0 ? sample.seconds / median : 0.0; }
    bool IsStall() const { return zarvel::IsStall(sample.seconds, median); }
};

// Where a stall's time went: the part of its split (working, waiting for a
// CPU, asleep) that holds at least half of its excess over the median, the
// excess being its seconds less the median; of two such parts the larger, of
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
// are rare, and a list of them in full is what a person reads them from.
class StallWatch {
public:
    static constexpr std::size_t kKept = 100;
    static constexpr std::size_t kListed = 1'000'000;

    explicit StallWatch(std::size_t keep = kKept, std::size_t listed = kListed);

    void Clear();

    // `median` is the run's median with this sample counted.
    void Judge(const StampedSample& sample, double median);
    // The delete time of the sample judged last, onto what is kept of it.
    void NoteDelete(const StampedSample& sample);

    long long Stalls() const { return stalls_; }
    const CauseCounts& ByCause() const { return byCause_; }
    long long StallsBy(StallCause cause) const { return byCause_[static_cast<std::size_t>(cause)]; }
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
    bool lastKept_ = false;    // the sample judged last went into the heap
    bool lastListed_ = false;  // and into the list
};

}  // namespace zarvel
