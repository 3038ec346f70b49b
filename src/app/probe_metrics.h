#pragma once

#include <prometheus/collectable.h>
#include <prometheus/metric_family.h>

#include <memory>
#include <string>
#include <vector>

#include "app/folder_metrics.h"

namespace zarvel {

// What a probe's /metrics says, in Prometheus's terms and base units: for
// each folder (labels folder, device, fstype) the histogram of its samples
// (zarvel_file_write_duration_seconds), zarvel_samples_total,
// zarvel_stalls_total{cause} (and {cause="asleep",reason}),
// zarvel_slow_deletes_total,
// zarvel_errors_total{kind}, zarvel_last_sample_seconds and
// zarvel_file_in_progress_seconds; and zarvel_build_info{version}. Built at
// each scrape from the folders' atomics; a scrape never waits for a cycle.
class ProbeMetrics : public prometheus::Collectable {
public:
    explicit ProbeMetrics(std::string version) : version_(std::move(version)) {}

    // Before the first scrape: the folders do not change after it.
    FolderMetrics& AddFolder(FolderMetrics::Labels labels);
    const std::vector<std::unique_ptr<FolderMetrics>>& Folders() const { return folders_; }

    std::vector<prometheus::MetricFamily> Collect() const override;

    // The same families in Prometheus's delimited protobuf format, the
    // durations' histogram with its native buckets beside the classic ones.
    std::string Protobuf() const;

private:
    std::string version_;
    std::vector<std::unique_ptr<FolderMetrics>> folders_;
};

}  // namespace zarvel
