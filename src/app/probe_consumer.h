#pragma once

#include <string>

#include "app/folder_metrics.h"
#include "app/stall_feed.h"
#include "engine/tally/stall_watch.h"

namespace zarvel {

// A probe's consumer of one folder's samples, once its run's tally has judged
// them: each sample goes into the folder's metrics as the double that its
// shortest text reads back to (0.000954326, not 0.0009543260093778372), and
// a stall, judged against the reference the tally judged it by, is counted
// by its cause, an asleep one by the reason the tally gave it.
// With a StallFeed (--serve-stalls), each stall goes to it as well, named by
// `folder`.
class ProbeConsumer {
public:
    explicit ProbeConsumer(FolderMetrics& metrics, StallFeed* stalls = nullptr, std::string folder = {})
        : metrics_(metrics), stalls_(stalls), folder_(std::move(folder)) {}

    void Take(const JudgedSample& judged);

private:
    FolderMetrics& metrics_;
    StallFeed* stalls_;
    std::string folder_;
};

}  // namespace zarvel
