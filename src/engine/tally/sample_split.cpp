#include "engine/tally/sample_split.h"

#include <algorithm>

namespace zarvel {

void SplitSums::Add(const StampedSample& sample) {
    const double seconds = sample.seconds;
    const SampleSplit& split = sample.stamp.split;
    total_ += seconds;
    ++counts_[static_cast<std::size_t>(split.kind)];
    switch (split.kind) {
        case SplitKind::Full:
            working_ += split.working;
            waiting_ += split.waiting;
            asleep_ += split.asleep;
            break;
        case SplitKind::WorkingOnly:
            working_ += split.working;
            notToldApart_ += std::max(0.0, seconds - split.working);
            break;
        case SplitKind::None:
            notMeasured_ += seconds;
            break;
    }
}

}  // namespace zarvel
