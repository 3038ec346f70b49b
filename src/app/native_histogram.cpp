#include "app/native_histogram.h"

#include <algorithm>
#include <cmath>

namespace zarvel {
namespace {

// 2^(i/8 - 1) for i = 0 to 7: where the fraction of a number (as frexp
// gives it, in [0.5, 1)) crosses from one bucket of a power of two to the
// next.
constexpr std::array<double, 8> kFractionBounds = {
    0.5,
    0.5452538663326288,
    0.5946035575013605,
    0.6484197773255048,
    0.7071067811865475,
    0.7711054127039704,
    0.8408964152537144,
    0.9170040432046711,
};

}  // namespace

int NativeHistogram::KeyOf(double seconds) {
    int exponent = 0;
    const double fraction = std::frexp(seconds, &exponent);
    // The first bound at or above the fraction: a bucket's upper bound is in it.
    int within = 0;
    for (const double bound : kFractionBounds) within += fraction > bound ? 1 : 0;
    const int key = (exponent - 1) * 8 + within;
    return std::clamp(key, kLowestKey, kHighestKey);
}

double NativeHistogram::UpperBound(int key) { return std::exp2(static_cast<double>(key) / 8); }

NativeHistogram::Reading NativeHistogram::Read() const {
    Reading reading;
    reading.zeroCount = zero_.load(std::memory_order_relaxed);
    reading.count = reading.zeroCount;
    std::int64_t previous = 0;
    int lastKey = 0;  // the key after the last run's end; the first run's offset is from 0
    bool inRun = false;
    for (std::size_t i = 0; i < buckets_.size(); ++i) {
        const std::uint64_t count = buckets_[i].load(std::memory_order_relaxed);
        const int key = static_cast<int>(i) + kLowestKey;
        if (count == 0) {
            inRun = false;
            continue;
        }
        if (!inRun) {
            reading.spans.push_back({key - lastKey, 0});
            inRun = true;
        }
        ++reading.spans.back().length;
        lastKey = key + 1;
        reading.deltas.push_back(static_cast<std::int64_t>(count) - previous);
        previous = static_cast<std::int64_t>(count);
        reading.count += count;
    }
    return reading;
}

double NativeHistogram::Reading::Quantile(double q) const {
    if (count == 0) return 0;
    // The rank of the sample sought, 1 for the smallest.
    const auto rank =
        std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::ceil(q * static_cast<double>(count))));
    std::uint64_t seen = zeroCount;
    if (rank <= seen) return 0;
    int key = 0;
    std::int64_t bucket = 0;
    std::size_t next = 0;
    for (const Span& span : spans) {
        key += span.offset;
        for (std::uint32_t i = 0; i < span.length; ++i, ++key) {
            bucket += deltas[next++];
            seen += static_cast<std::uint64_t>(bucket);
            if (rank <= seen) return std::exp2((static_cast<double>(key) - 0.5) / 8);
        }
    }
    return UpperBound(key - 1);
}

}  // namespace zarvel
