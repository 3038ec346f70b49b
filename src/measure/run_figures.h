#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "base/decimal_text.h"

namespace zarvel {

// Every sample of a run, counted in log-linear buckets: one octave of seconds
// splits into 128 buckets of equal width, so a bucket is less than 0.8 % of
// its own value wide. The buckets cover every non-negative finite float, the
// subnormal ones included, and zero has a bucket of its own; no sample is
// clamped. The counters take a fixed 287 kB, whatever the length of the run,
// and adding a sample touches two of them.
class SampleHistogram {
public:
    SampleHistogram();

    void Add(Sample seconds);  // seconds >= 0 and finite
    void Clear();

    long long Count() const { return count_; }
    Sample Min() const { return count_ ? min_ : 0.0f; }
    Sample Max() const { return count_ ? max_ : 0.0f; }

    // The nearest-rank percentile: the sample at rank ceil(p/100 * n) of the
    // sorted samples (rank 1 for tiny p), p in (0, 100]; reported as the middle
    // of its bucket kept within [Min, Max], so within 0.4 % of that sample. The
    // first and the last rank, and samples that are all equal, come out exact.
    // 0 when empty.
    double Percentile(double p) const;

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

    std::vector<std::uint64_t> buckets_;
    std::vector<std::uint64_t> octaves_;
    long long count_ = 0;
    Sample min_ = kNoMin;
    Sample max_ = 0.0f;
};

// What the chart shows about the run so far.
struct RunFigures {
    long long count = 0;
    double min = 0, median = 0, p99 = 0, max = 0;  // seconds
};

RunFigures FiguresOf(const SampleHistogram& histogram);

}  // namespace zarvel
