#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

#include "chart/run_summary.h"

namespace zarvel {

// The percentiles drawn over time: p50, p99 and p99.9.
inline constexpr std::array<double, 3> kWindowPercentiles{50.0, 99.0, 99.9};

// The samples of one window of time, [from, to), and their percentiles.
struct PercentileWindow {
    RunSummary::TimePoint from{}, to{};
    long long count = 0;
    // By kWindowPercentiles, seconds; a percentile p is the sample of rank
    // ceil(p / 100 * count) from the least (from 1). Exact where every
    // sample of the window is kept one by one; else from the heatmap's bins,
    // within the bin that holds that rank, and within the window's least and
    // largest sample.
    std::array<double, 3> values{};
    float max = 0;  // the largest sample, seconds
    bool exact = false;
};

// Windows of one length, each starting on a multiple of the length since
// 1970 UTC (so on round local times for the usual lengths), over a span of a
// run; windows without a sample are left out.
struct SummaryPercentiles {
    std::chrono::nanoseconds length{0};
    std::vector<PercentileWindow> windows;
    // The window of the largest value of percentile `which` (of
    // kWindowPercentiles); the earliest of equal ones; none without windows.
    std::optional<std::size_t> Worst(std::size_t which) const;
};

// The most windows Over cuts a span into; a longer span gets fewer, longer
// windows (a multiple of the length asked for).
inline constexpr long long kMostWindows = 200'000;

// The windows of `length` that meet [from, to) of `summary`: 10^8 samples
// in 10 s windows in about 30 ms of CPU time (bench/heatmap_bench.cpp).
SummaryPercentiles PercentilesOver(const RunSummary& summary, RunSummary::TimePoint from,
                                   RunSummary::TimePoint to, std::chrono::nanoseconds length);

// Percentile `percent` of the samples counted in `bins` (kHeatBins of them,
// `count` in all) whose least is `least` and largest `most`: the value at its
// rank's share of its bin, on a log scale, kept within [least, most].
double PercentileFromBins(const std::uint64_t* bins, long long count, double percent, float least,
                          float most);

// Percentile `percent` of `values` (reordered), exact; 0 when there is none.
double PercentileOf(std::vector<float>& values, double percent);

// The rank (from 1) of percentile `percent` among `count` samples.
long long PercentileRank(long long count, double percent);

}  // namespace zarvel
