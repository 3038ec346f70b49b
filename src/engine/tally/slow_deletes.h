#pragma once

#include <cstddef>
#include <vector>

#include "base/sample.h"
#include "engine/tally/sample_histogram.h"
#include "engine/tally/stall_watch.h"

namespace zarvel {

// A slow delete: the delete of a test file that took at least this many times
// the run's median delete, and at least the run's stall floor.
inline constexpr double kSlowDeleteFactor = 10.0;

// Whether a delete of `seconds` is slow against the run's `median` delete
// (with it counted) and its stall `floor`; there is none before the run has a
// median.
inline bool IsSlowDelete(double seconds, double median, double floor = kDefaultStallFloor) {
    return median > 0 && seconds >= kSlowDeleteFactor * median && seconds >= floor;
}

// A slow delete with the median it was judged by.
struct SlowDelete {
    StampedSample sample;  // its deleteSeconds is the delete's time
    double median = 0;     // the run's median delete then, seconds
    double TimesMedian() const { return median > 0 ? sample.stamp.deleteSeconds / median : 0.0; }
};

// The deletes of a run's test files, timed apart from the samples: their
// times in a histogram, their median, and the slow ones, counted and listed
// in the order taken, up to kListed of them. Not a stall: a delete lies
// outside every sample, and a file system that stalls there (a release that
// waits) makes no sample slow.
class SlowDeletes {
public:
    static constexpr std::size_t kListed = 1'000'000;

    explicit SlowDeletes(std::size_t listed = kListed) : listCap_(listed) {}

    void Clear();
    // The least a slow delete takes, seconds (>= 0); kDefaultStallFloor until
    // set. Kept by Clear.
    void SetFloor(double seconds) { floor_ = seconds; }
    double Floor() const { return floor_; }
    // The delete of `sample`'s file; a sample whose file was kept (NaN) is
    // not counted. True when the delete is slow.
    bool Judge(const StampedSample& sample);

    // The deletes timed, and their median; 0 before the first.
    long long Timed() const { return times_.Count(); }
    double Median() const { return median_; }
    const SampleHistogram& Times() const { return times_; }
    long long Count() const { return slow_; }
    // The slow deletes in the order taken, the first kListed; and how many
    // came after those.
    const std::vector<SlowDelete>& Listed() const { return listed_; }
    long long NotListed() const { return slow_ - static_cast<long long>(listed_.size()); }

private:
    SampleHistogram times_;
    double median_ = 0;
    double floor_ = kDefaultStallFloor;
    std::vector<SlowDelete> listed_;
    std::size_t listCap_;
    long long slow_ = 0;
};

}  // namespace zarvel
