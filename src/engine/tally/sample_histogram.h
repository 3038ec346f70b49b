#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/decimal_text.h"

namespace zarvel {

// Some neighbouring buckets of a histogram taken together: the samples from
// `low` up to below `high`, in seconds. Zero's own bar is [0, 0].
struct HistogramBar {
    double low = 0, high = 0;
    long long count = 0;
};

// Every sample of a run, counted in log-linear buckets: one octave of seconds
// splits into 128 buckets of equal width, so a bucket is less than 0.8 % of
// its own value wide. The buckets cover every non-negative finite float, the
// subnormal ones included, and zero has a bucket of its own; no sample is
// clamped. The counters take a fixed 287 kB, whatever the length of the run,
// and adding a sample touches two of them. Beside them it keeps the samples'
// sum and, by Welford's update, their mean and the sum of their squared
// deviations from it, which stay sound where the sum of squares would cancel.
class SampleHistogram {
public:
    SampleHistogram();

    void Add(Sample seconds);  // seconds >= 0 and finite
    void Clear();

    long long Count() const { return count_; }
    Sample Min() const { return count_ ? min_ : 0.0f; }
    Sample Max() const { return count_ ? max_ : 0.0f; }
    double Sum() const { return sum_; }    // seconds
    double Mean() const { return mean_; }  // 0 when empty
    // The standard deviation of all samples, over n as ioping's mdev takes
    // it (not n - 1); 0 for fewer than two samples.
    double Deviation() const;

    // The nearest-rank percentile: the sample at rank ceil(p/100 * n) of the
    // sorted samples (rank 1 for tiny p), p in (0, 100]; reported as the middle
    // of its bucket kept within [Min, Max], so within 0.4 % of that sample. The
    // first and the last rank, and samples that are all equal, come out exact.
    // 0 when empty.
    double Percentile(double p) const;

    // The buckets `perOctave` at a time (a power of two up to 128), for a
    // picture: side by side from the bar that holds Min to the one that holds
    // Max, empty ones included, after zero's bar when a sample was 0. Each
    // bar's bounds are exact, so that its `high` is the next one's `low`.
    // Reads the counters from Min's bucket to Max's; empty when no sample.
    std::vector<HistogramBar> Bars(int perOctave) const;

private:
    static constexpr int kSubBits = 7;
    static constexpr int kSubBuckets = 1 << kSubBits;
    // Octave 0 holds zero alone, octaves 1..23 the subnormal floats, and
    // octave 23 + e the normal floats of biased exponent e (1..254).
    static constexpr int kOctaves = 1 + 23 + 254;
    static constexpr int kBuckets = kOctaves * kSubBuckets;

    static constexpr Sample kNoMin = std::numeric_limits<Sample>::infinity();

    static int BucketOf(Sample seconds);
    static double MiddleOf(int bucket);
    static double LowOf(int bucket);  // the least value of a bucket other than zero's

    std::vector<std::uint64_t> buckets_;
    std::vector<std::uint64_t> octaves_;
    long long count_ = 0;
    Sample min_ = kNoMin;
    Sample max_ = 0.0f;
    double sum_ = 0.0;
    double mean_ = 0.0;
    double squares_ = 0.0;  // the sum of the squared deviations from mean_
};

// A run's figures so far: count, minimum, median, 99th percentile, maximum;
// the mean, the standard deviation and the sum of all samples.
struct RunFigures {
    long long count = 0;
    double min = 0, median = 0, p99 = 0, max = 0;  // seconds
    double mean = 0, deviation = 0, sum = 0;       // seconds
};

RunFigures FiguresOf(const SampleHistogram& histogram);

// Bars for a spreadsheet: a header ("From (seconds)", "To (seconds)",
// "Samples"), then a line a bar, the cells tab-separated, the bounds as the
// shortest text that reads back with `decimalPoint` in place of the point,
// every line ending in '\n'.
std::string BarsText(std::span<const HistogramBar> bars, std::string_view decimalPoint);

}  // namespace zarvel
