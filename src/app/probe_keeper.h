#pragma once

#include "app/folder_metrics.h"
#include "engine/run_tally.h"
#include "engine/sample_consumer.h"

namespace zarvel {

// A probe's keeper of one folder's samples, after the folder's tally: each
// sample goes into the folder's metrics, and a stall, judged against the
// median the tally judged it by, is counted by its cause.
class ProbeKeeper : public SampleConsumer {
public:
    ProbeKeeper(const RunTally& tally, FolderMetrics& metrics) : tally_(tally), metrics_(metrics) {}

    [[nodiscard]] std::optional<std::string> Take(const StampedSample& sample) override;

private:
    const RunTally& tally_;
    FolderMetrics& metrics_;
};

}  // namespace zarvel
