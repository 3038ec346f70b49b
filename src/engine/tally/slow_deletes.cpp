#include "engine/tally/slow_deletes.h"

#include <cmath>

namespace zarvel {

void SlowDeletes::Clear() {
    times_.Clear();
    median_ = 0;
    listed_.clear();
    slow_ = 0;
}

bool SlowDeletes::Judge(const StampedSample& sample) {
    const float seconds = sample.stamp.deleteSeconds;
    if (!std::isfinite(seconds) || seconds < 0) return false;
    times_.Add(seconds);
    median_ = times_.Percentile(50);
    if (!IsSlowDelete(seconds, median_, floor_)) return false;
    ++slow_;
    if (listed_.size() < listCap_) listed_.push_back({sample, median_});
    return true;
}

}  // namespace zarvel
