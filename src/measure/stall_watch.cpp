#include "measure/stall_watch.h"

#include <algorithm>

#include "base/verify.h"

namespace zarvel {
namespace {

// The order of the kept samples: larger first, and of equal ones the earlier.
bool Before(const JudgedSample& a, const JudgedSample& b) {
    if (a.sample.seconds != b.sample.seconds) return a.sample.seconds > b.sample.seconds;
    if (a.sample.stamp.run != b.sample.stamp.run) return a.sample.stamp.run < b.sample.stamp.run;
    return a.sample.stamp.number < b.sample.stamp.number;
}

}  // namespace

StallWatch::StallWatch(std::size_t keep) : keep_(keep) {
    VERIFY(keep > 0);
    heap_.reserve(keep);
}

void StallWatch::Clear() {
    heap_.clear();
    stalls_ = 0;
}

void StallWatch::Judge(const StampedSample& sample, double median) {
    if (median > 0 && sample.seconds >= kStallFactor * median) ++stalls_;
    const JudgedSample judged{sample, median};
    // With Before as the heap's order, the front is the last in order: the
    // smallest kept sample, the one a larger sample pushes out.
    if (heap_.size() < keep_) {
        heap_.push_back(judged);
        std::push_heap(heap_.begin(), heap_.end(), Before);
    } else if (Before(judged, heap_.front())) {
        std::pop_heap(heap_.begin(), heap_.end(), Before);
        heap_.back() = judged;
        std::push_heap(heap_.begin(), heap_.end(), Before);
    }
}

std::vector<JudgedSample> StallWatch::Largest() const {
    std::vector<JudgedSample> largest = heap_;
    std::sort(largest.begin(), largest.end(), Before);
    return largest;
}

}  // namespace zarvel
