#pragma once

#include "app/folder_metrics.h"
#include "engine/stall_watch.h"

namespace zarvel {

// A probe's keeper of one folder's samples, once its run's tally has judged
// them: each sample goes into the folder's metrics as the double that its
// shortest text reads back to (0.000954326, not 0.0009543260093778372), and
// a stall, judged against the reference the tally judged it by, is counted
// by its cause, an asleep one by the reason the tally gave it.
class ProbeKeeper {
public:
    explicit ProbeKeeper(FolderMetrics& metrics) : metrics_(metrics) {}

    void Take(const JudgedSample& judged);

private:
    FolderMetrics& metrics_;
};

}  // namespace zarvel
