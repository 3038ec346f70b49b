#include "engine/tally/stall_watch.h"

#include <algorithm>
#include <cmath>
#include <utility>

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

StallWatch::StallWatch(std::size_t keep, std::size_t listed) : keep_(keep), listCap_(listed) {
    VERIFY(keep > 0);
    heap_.reserve(keep);
}

void StallWatch::Clear() {
    heap_.clear();
    listed_.clear();
    stalls_ = 0;
    byCause_ = {};
    byReason_ = {};
    lastKept_ = lastListed_ = false;
}

void StallWatch::SetFloor(double seconds) {
    VERIFY(seconds >= 0 && std::isfinite(seconds));
    floor_ = seconds;
}

void StallWatch::Judge(const StampedSample& sample, double reference) { Judge({sample, reference, floor_}); }

void StallWatch::Judge(const JudgedSample& judged) {
    lastKept_ = lastListed_ = false;
    if (judged.IsStall()) {
        ++stalls_;
        ++byCause_[static_cast<std::size_t>(CauseOf(judged))];
        if (judged.sample.stamp.reason != SleepReason::None)
            ++byReason_[static_cast<std::size_t>(judged.sample.stamp.reason)];
        if (listed_.size() < listCap_) {
            listed_.push_back(judged);
            lastListed_ = true;
        }
    }
    // With Before as the heap's order, the front is the last in order: the
    // smallest kept sample, the one a larger sample pushes out.
    if (heap_.size() < keep_) {
        heap_.push_back(judged);
        std::push_heap(heap_.begin(), heap_.end(), Before);
        lastKept_ = true;
    } else if (Before(judged, heap_.front())) {
        std::pop_heap(heap_.begin(), heap_.end(), Before);
        heap_.back() = judged;
        std::push_heap(heap_.begin(), heap_.end(), Before);
        lastKept_ = true;
    }
}

template <typename Change>
void StallWatch::ChangeLast(const StampedSample& sample, Change change) {
    const auto same = [&](const JudgedSample& kept) {
        return kept.sample.stamp.run == sample.stamp.run && kept.sample.stamp.number == sample.stamp.number;
    };
    if (lastListed_ && same(listed_.back())) change(listed_.back().sample);
    // Only a sample that went into the heap is looked for there: most are not.
    if (!lastKept_) return;
    for (JudgedSample& kept : heap_) {
        if (same(kept)) change(kept.sample);
    }
}

void StallWatch::NoteDelete(const StampedSample& sample) {
    ChangeLast(sample, [&](StampedSample& kept) { kept.stamp.deleteSeconds = sample.stamp.deleteSeconds; });
}

void StallWatch::NoteOthers(const StampedSample& sample) {
    ChangeLast(sample, [&](StampedSample& kept) { kept.others = sample.others; });
}

const JudgedSample* StallWatch::LargestOne() const {
    if (heap_.empty()) return nullptr;
    return &*std::min_element(heap_.begin(), heap_.end(), Before);
}

std::vector<JudgedSample> StallWatch::Largest() const {
    std::vector<JudgedSample> largest = heap_;
    std::sort(largest.begin(), largest.end(), Before);
    return largest;
}

}  // namespace zarvel
