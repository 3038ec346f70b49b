#pragma once

#include <cstddef>
#include <vector>

#include "base/sample.h"

namespace zarvel {

// A stall: a sample at least this many times the run's median at the moment
// it was taken.
inline constexpr double kStallFactor = 10.0;

// A sample with what it was judged against.
struct JudgedSample {
    StampedSample sample;
    double median = 0;  // the run's median when it was taken, seconds
    double TimesMedian() const { return median > 0 ? sample.seconds / median : 0.0; }
};

// Counts a run's stalls and keeps its largest samples with their stamps, in
// memory that does not grow with the run: a heap of at most `keep` samples,
// so that a sample costs a comparison with the smallest kept one and, when it
// is larger, a heap step of log2(keep) moves.
class StallWatch {
public:
    static constexpr std::size_t kKept = 100;

    explicit StallWatch(std::size_t keep = kKept);

    void Clear();

    // `median` is the run's median with this sample counted.
    void Judge(const StampedSample& sample, double median);

    long long Stalls() const { return stalls_; }
    // The largest samples, largest first; of equal ones the earlier first.
    std::vector<JudgedSample> Largest() const;

private:
    std::size_t keep_;
    std::vector<JudgedSample> heap_;  // smallest kept on top
    long long stalls_ = 0;
};

}  // namespace zarvel
