// The native histogram's costs: adding a sample (goal: at most 30 ns), a
// scrape of the probe's series in protobuf (goal: at most 1 ms), and the
// probe's memory over a day at one file a second: 86,400 samples, scraped
// every 15 of them as Prometheus's default interval would, the memory
// printed before and after.
#include <malloc.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/metrics_server.h"
#include "app/native_histogram.h"
#include "app/probe_metrics.h"
#include "median.h"

namespace zarvel {
namespace {

// The process's resident memory in kB, from /proc/self/status.
long ResidentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

std::size_t HeapInUse() { return mallinfo2().uordblks; }

std::vector<double> Samples(std::size_t count) {
    std::mt19937_64 random(86400);
    std::lognormal_distribution<double> seconds(std::log(0.004), 1.2);
    std::vector<double> samples(count);
    for (double& each : samples) each = seconds(random);
    return samples;
}

void AddingASample() {
    const std::vector<double> samples = Samples(1 << 20);
    std::vector<double> perSample;
    for (int round = 0; round < 15; ++round) {
        NativeHistogram histogram;
        const double ms = Milliseconds([&] {
            for (const double seconds : samples) histogram.Observe(seconds);
        });
        perSample.push_back(ms * 1e6 / static_cast<double>(samples.size()));
    }
    // Beside it, what FolderMetrics::Observe costs in all (classic buckets, sum, count and native).
    std::vector<double> perFolderSample;
    for (int round = 0; round < 15; ++round) {
        FolderMetrics folder({"/srv/probe", "vda", "ext4"});
        const double ms = Milliseconds([&] {
            for (const double seconds : samples) folder.Observe(seconds);
        });
        perFolderSample.push_back(ms * 1e6 / static_cast<double>(samples.size()));
    }
    std::printf(
        "adding a sample to the native histogram: median %.1f ns (goal: at most 30 ns); "
        "FolderMetrics::Observe in all: %.1f ns\n",
        Median(perSample), Median(perFolderSample));
}

void ProtobufScrape(std::size_t folders) {
    auto metrics = std::make_shared<ProbeMetrics>("bench");
    const std::vector<double> samples = Samples(86400);
    for (std::size_t i = 0; i < folders; ++i) {
        FolderMetrics& folder = metrics->AddFolder(
            {"/srv/probe" + std::to_string(i), "vd" + std::string(1, 'a' + i % 26), "ext4"});
        for (const double seconds : samples) folder.Observe(seconds);
    }
    const std::string request =
        "GET /metrics HTTP/1.1\r\nHost: db1\r\nAccept: application/vnd.google.protobuf;"
        "proto=io.prometheus.client.MetricFamily;encoding=delimited;q=0.7,text/plain;version=0.0.4;q=0.3";
    std::vector<double> protobuf;
    std::vector<double> text;
    std::size_t protobufBytes = 0;
    std::size_t textBytes = 0;
    for (int round = 0; round < 200; ++round) {
        protobuf.push_back(Milliseconds([&] { protobufBytes = MetricsAnswer(request, *metrics).size(); }));
        text.push_back(Milliseconds(
            [&] { textBytes = MetricsAnswer("GET /metrics HTTP/1.1\r\nHost: db1", *metrics).size(); }));
    }
    std::printf(
        "a scrape of %zu folders with a day's samples each: protobuf median %.3f ms, p99 %.3f ms, "
        "%zu bytes (goal: at most 1 ms); text median %.3f ms, %zu bytes\n",
        folders, Median(protobuf), Percentile(protobuf, 0.99), protobufBytes, Median(text), textBytes);
}

void ADay() {
    auto metrics = std::make_shared<ProbeMetrics>("bench");
    FolderMetrics& folder = metrics->AddFolder({"/srv/probe", "vda", "ext4"});
    const std::vector<double> samples = Samples(86400);
    const std::string protobuf =
        "GET /metrics HTTP/1.1\r\nAccept: application/vnd.google.protobuf;"
        "proto=io.prometheus.client.MetricFamily;encoding=delimited";
    // One hour first, so that what a first scrape allocates once is in the figure before.
    std::size_t i = 0;
    for (; i < 3600; ++i) {
        folder.Observe(samples[i]);
        if (i % 15 == 0) (void)MetricsAnswer(i % 30 == 0 ? protobuf : "GET /metrics HTTP/1.1", *metrics);
    }
    malloc_trim(0);
    const long residentBefore = ResidentKilobytes();
    const std::size_t heapBefore = HeapInUse();
    for (; i < samples.size(); ++i) {
        folder.Observe(samples[i]);
        if (i % 15 == 0) (void)MetricsAnswer(i % 30 == 0 ? protobuf : "GET /metrics HTTP/1.1", *metrics);
    }
    malloc_trim(0);
    std::printf(
        "a day at one file a second (86,400 samples, a scrape every 15, text and protobuf in turn): "
        "resident %ld kB after the first hour, %ld kB after the day; heap in use %zu bytes, then %zu\n",
        residentBefore, ResidentKilobytes(), heapBefore, HeapInUse());
}

}  // namespace
}  // namespace zarvel

int main() {
    zarvel::AddingASample();
    zarvel::ProtobufScrape(1);
    zarvel::ProtobufScrape(10);
    zarvel::ADay();
    return 0;
}
