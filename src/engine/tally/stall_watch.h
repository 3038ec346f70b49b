#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/sample.h"
#include "engine/judged_sample.h"
#include "engine/tally/sleep_reason.h"

namespace zarvel {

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

    // `reference` is the run's reference with this sample counted; judged with
    // the watch's floor.
    void Judge(const StampedSample& sample, double reference);
    // A sample judged before, counted as it was judged: its reference and
    // floor, its reason set when it is an asleep stall.
    void Judge(const JudgedSample& judged);
    // The delete time of the sample judged last, onto what is kept of it.
    void NoteDelete(const StampedSample& sample);
    // Who else was writing around the sample judged last (its others), onto
    // what is kept of it.
    void NoteOthers(const StampedSample& sample);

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
    // `change` on what is kept of `sample`, the sample judged last.
    template <typename Change>
    void ChangeLast(const StampedSample& sample, Change change);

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
