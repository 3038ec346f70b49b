#include "chart/log_runs.h"

namespace zarvel {

void LogRuns::BeginRun(const LogRun&, std::size_t index) {
    while (runs_.size() <= index) {
        runs_.push_back(std::make_unique<Run>());
        runs_.back()->tally.SetStallFloor(stallFloor_);
    }
    current_ = runs_[index].get();
}

void LogRuns::Take(const SampleRecord& record) {
    // A reader begins a run before its first sample.
    if (!current_) BeginRun({}, 0);
    current_->summary.Add(current_->tally.Judge(record.sample));
    // The sample's file's delete, as the run judged it after the sample.
    current_->tally.NoteDelete(record.sample);
}

}  // namespace zarvel
