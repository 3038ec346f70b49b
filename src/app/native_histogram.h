#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zarvel {

// A native (sparse, exponential) histogram as Prometheus merges them: schema
// 3, so that bucket k holds the samples in (2^((k-1)/8), 2^(k/8)] seconds, a
// factor of 2^(1/8) ≈ 1.09 from one bound to the next, the same on every
// host; and a zero bucket for what is at most 1 µs. A quantile read from it
// is within 2^(1/16) - 1 ≈ 4.4 % of the exact one of the same samples.
//
// As FolderMetrics: one thread observes, any other reads, with no lock; the
// buckets are a fixed array of atomics from the first bucket above the zero
// bucket (about 1 µs) to 2^20 s (twelve days), and a sample above that is
// counted in the last.
class NativeHistogram {
public:
    static constexpr int kSchema = 3;
    static constexpr double kZeroThreshold = 1e-6;
    static constexpr int kLowestKey = -159;  // (2^(-160/8), 2^(-159/8)]: 0.95 µs to 1.04 µs
    static constexpr int kHighestKey = 160;  // up to 2^20 s
    static constexpr std::size_t kKeys = kHighestKey - kLowestKey + 1;

    // The bucket that holds `seconds`, above the zero threshold; the last
    // for what is above 2^20 s.
    static int KeyOf(double seconds);
    // Bucket k's upper bound, 2^(k/8).
    static double UpperBound(int key);

    // A run of buckets next to each other: its first bucket's distance from
    // the end of the run before it (from key 0 for the first run), and how
    // many buckets it holds.
    struct Span {
        std::int32_t offset = 0;
        std::uint32_t length = 0;
    };

    // The histogram as Prometheus's exposition carries it: the counts of the
    // buckets that are not empty, in runs, each count given as the
    // difference from the one before it (from 0 for the first).
    struct Reading {
        std::uint64_t zeroCount = 0;
        std::uint64_t count = 0;  // the zero bucket's and every other's
        std::vector<Span> spans;
        std::vector<std::int64_t> deltas;

        // The q quantile (0 < q <= 1) of the samples, as the middle of its
        // bucket on the log scale (0 in the zero bucket, 0 with no samples).
        double Quantile(double q) const;
    };

    void Observe(double seconds) {
        std::atomic<std::uint64_t>& bucket =
            seconds > kZeroThreshold ? buckets_[static_cast<std::size_t>(KeyOf(seconds) - kLowestKey)]
                                     : zero_;
        bucket.store(bucket.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }

    Reading Read() const;

private:
    std::atomic<std::uint64_t> zero_{0};
    std::array<std::atomic<std::uint64_t>, kKeys> buckets_{};
};

}  // namespace zarvel
