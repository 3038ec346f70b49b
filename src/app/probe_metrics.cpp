#include "app/probe_metrics.h"

#include <prometheus/client_metric.h>
#include <prometheus/metric_type.h>

#include <limits>

namespace zarvel {
namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;

MetricFamily Family(std::string name, std::string help, MetricType type) {
    MetricFamily family;
    family.name = std::move(name);
    family.help = std::move(help);
    family.type = type;
    return family;
}

std::vector<ClientMetric::Label> LabelsOf(const FolderMetrics& folder) {
    const FolderMetrics::Labels& names = folder.Names();
    return {{"device", names.device}, {"folder", names.folder}, {"fstype", names.fstype}};
}

ClientMetric Metric(std::vector<ClientMetric::Label> labels) {
    ClientMetric metric;
    metric.label = std::move(labels);
    return metric;
}

ClientMetric WithLabel(const std::vector<ClientMetric::Label>& labels, std::string name,
                       std::string_view value) {
    ClientMetric metric = Metric(labels);
    metric.label.push_back({std::move(name), std::string(value)});
    return metric;
}

}  // namespace

FolderMetrics& ProbeMetrics::AddFolder(FolderMetrics::Labels labels) {
    folders_.push_back(std::make_unique<FolderMetrics>(std::move(labels)));
    return *folders_.back();
}

std::vector<MetricFamily> ProbeMetrics::Collect() const {
    const Clock::time_point now = Clock::now();
    MetricFamily durations =
        Family("zarvel_file_write_duration_seconds",
               "How long a test file took, from before its open to after its close.", MetricType::Histogram);
    MetricFamily samples = Family("zarvel_samples_total", "Test files timed.", MetricType::Counter);
    MetricFamily stalls = Family("zarvel_stalls_total",
                                 "Samples of at least 10 times the folder's 25th percentile then and the "
                                 "stall floor, by where their time went; the asleep ones by what they "
                                 "waited for as well (reason: device, writeback, journal, memory, server, "
                                 "unexplained).",
                                 MetricType::Counter);
    MetricFamily slowDeletes = Family(
        "zarvel_slow_deletes_total",
        "Deletes of a test file that took at least 10 times the folder's median delete and at least the "
        "stall floor.",
        MetricType::Counter);
    MetricFamily errors = Family("zarvel_errors_total", "Failed probes of the folder, by what went wrong.",
                                 MetricType::Counter);
    MetricFamily last = Family("zarvel_last_sample_seconds",
                               "How long the last test file took, from before its open to after its close.",
                               MetricType::Gauge);
    MetricFamily inProgress = Family(
        "zarvel_file_in_progress_seconds",
        "How long the test file now being written has taken so far; 0 between files.", MetricType::Gauge);

    const std::array<double, FolderMetrics::kBounds>& bounds = FolderMetrics::Bounds();
    for (const std::unique_ptr<FolderMetrics>& folder : folders_) {
        const FolderMetrics::Reading reading = folder->Read(now);
        const std::vector<ClientMetric::Label> labels = LabelsOf(*folder);

        ClientMetric histogram = Metric(labels);
        for (std::size_t i = 0; i < reading.cumulative.size(); ++i) {
            const double bound = i < bounds.size() ? bounds[i] : std::numeric_limits<double>::infinity();
            histogram.histogram.bucket.push_back({reading.cumulative[i], bound});
        }
        histogram.histogram.sample_count = reading.cumulative.back();
        histogram.histogram.sample_sum = reading.sum;
        durations.metric.push_back(std::move(histogram));

        ClientMetric count = Metric(labels);
        count.counter.value = static_cast<double>(reading.samples);
        samples.metric.push_back(std::move(count));

        for (std::size_t i = 0; i < kStallCauses; ++i) {
            const auto cause = static_cast<StallCause>(i);
            if (cause != StallCause::Asleep) {
                ClientMetric byCause = WithLabel(labels, "cause", StallCauseWord(cause));
                byCause.counter.value = static_cast<double>(reading.stalls[i]);
                stalls.metric.push_back(std::move(byCause));
                continue;
            }
            // A series a reason, every one from the start, and none of the
            // cause alone: a sum over the cause counts each stall once.
            static_assert(static_cast<std::size_t>(SleepReason::None) == 0, "the reasons follow None");
            for (std::size_t reason = 1; reason < kSleepReasons; ++reason) {
                ClientMetric byReason = WithLabel(labels, "cause", StallCauseWord(cause));
                byReason.label.push_back({"reason", std::string(ReasonId(static_cast<SleepReason>(reason)))});
                byReason.counter.value = static_cast<double>(reading.asleep[reason]);
                stalls.metric.push_back(std::move(byReason));
            }
        }

        ClientMetric deletes = Metric(labels);
        deletes.counter.value = static_cast<double>(reading.slowDeletes);
        slowDeletes.metric.push_back(std::move(deletes));

        for (std::size_t i = 0; i < kProbeErrorKinds; ++i) {
            ClientMetric byKind = WithLabel(labels, "kind", ProbeErrorWord(static_cast<ProbeErrorKind>(i)));
            byKind.counter.value = static_cast<double>(reading.errors[i]);
            errors.metric.push_back(std::move(byKind));
        }

        ClientMetric lastSample = Metric(labels);
        lastSample.gauge.value = reading.lastSample;
        last.metric.push_back(std::move(lastSample));

        ClientMetric current = Metric(labels);
        current.gauge.value = reading.inProgress;
        inProgress.metric.push_back(std::move(current));
    }

    MetricFamily build = Family("zarvel_build_info", "The probe's version; always 1.", MetricType::Gauge);
    ClientMetric version = Metric({{"version", version_}});
    version.gauge.value = 1;
    build.metric.push_back(std::move(version));

    std::vector<MetricFamily> families;
    families.reserve(8);
    for (MetricFamily* family :
         {&durations, &samples, &stalls, &slowDeletes, &errors, &last, &inProgress, &build})
        families.push_back(std::move(*family));
    return families;
}

}  // namespace zarvel
