#include "engine/tally/sample_histogram.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include "base/number_text.h"
#include "base/verify.h"

namespace zarvel {
namespace {

constexpr std::uint32_t kFirstNormal = 0x0080'0000;  // the bits of the smallest normal float

// The rank of the nearest-rank percentile among `count` samples. A product
// that misses a whole number only by rounding is that number, so that 99.9 %
// of 1000 samples is rank 999 and not 1000.
long long RankOf(double p, long long count) {
    const double exact = p / 100.0 * static_cast<double>(count);
    const double whole = std::round(exact);
    const double rank = std::abs(exact - whole) <= whole * 1e-12 ? whole : std::ceil(exact);
    return std::clamp(static_cast<long long>(rank), 1LL, count);
}

}  // namespace

SampleHistogram::SampleHistogram() : buckets_(kBuckets), octaves_(kOctaves) {}

int SampleHistogram::BucketOf(Sample seconds) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(seconds);
    int bucket;
    if (bits >= kFirstNormal) {
        // Exponent and the top seven bits of the mantissa, in that order.
        bucket = static_cast<int>(bits >> (23 - kSubBits)) + 23 * kSubBuckets;
    } else if (bits == 0) {
        bucket = 0;
    } else {
        // A subnormal float is its mantissa times 2^-149; the leading one of
        // the mantissa gives the octave. Done on the bits, so that a thread
        // that flushes subnormals to zero still counts them where they belong.
        const int lead = std::bit_width(bits) - 1;
        const std::uint32_t sub =
            (lead >= kSubBits ? bits >> (lead - kSubBits) : bits << (kSubBits - lead)) & (kSubBuckets - 1);
        bucket = (lead + 1) * kSubBuckets + static_cast<int>(sub);
    }
    // Infinity and NaN, which a caller must not pass, stay inside the counters.
    return std::min(bucket, kBuckets - 1);
}

double SampleHistogram::MiddleOf(int bucket) {
    if (bucket == 0) return 0.0;
    const int octave = bucket / kSubBuckets;
    const int sub = bucket % kSubBuckets;
    return std::ldexp(1.0 + (sub + 0.5) / kSubBuckets, octave - 150);
}

double SampleHistogram::LowOf(int bucket) {
    return std::ldexp(1.0 + static_cast<double>(bucket % kSubBuckets) / kSubBuckets,
                      bucket / kSubBuckets - 150);
}

void SampleHistogram::Add(Sample seconds) {
    VERIFY(seconds >= 0.0f && std::isfinite(seconds));
    const Sample value = std::fabs(seconds);  // -0 counts as 0
    const int bucket = BucketOf(value);
    ++buckets_[bucket];
    ++octaves_[bucket / kSubBuckets];
    ++count_;
    min_ = std::min(min_, value);
    max_ = std::max(max_, value);
    const double x = value;
    sum_ += x;
    const double delta = x - mean_;
    mean_ += delta / static_cast<double>(count_);
    squares_ += delta * (x - mean_);
}

double SampleHistogram::Deviation() const {
    return count_ > 1 ? std::sqrt(std::max(squares_, 0.0) / static_cast<double>(count_)) : 0.0;
}

void SampleHistogram::Clear() {
    std::fill(buckets_.begin(), buckets_.end(), 0);
    std::fill(octaves_.begin(), octaves_.end(), 0);
    count_ = 0;
    min_ = kNoMin;
    max_ = 0.0f;
    sum_ = mean_ = squares_ = 0.0;
}

double SampleHistogram::Percentile(double p) const {
    VERIFY(p > 0.0 && p <= 100.0);
    if (count_ == 0) return 0.0;
    const long long rank = RankOf(p, count_);
    if (rank == 1) return min_;
    if (rank == count_) return max_;

    // Whole octaves first, from the smallest sample's, then the buckets of the
    // octave that holds the rank.
    const auto wanted = static_cast<std::uint64_t>(rank);
    std::uint64_t below = 0;
    int octave = BucketOf(min_) / kSubBuckets;
    while (below + octaves_[octave] < wanted) below += octaves_[octave++];
    int bucket = octave * kSubBuckets;
    while (below + buckets_[bucket] < wanted) below += buckets_[bucket++];
    return std::clamp(MiddleOf(bucket), static_cast<double>(min_), static_cast<double>(max_));
}

std::vector<HistogramBar> SampleHistogram::Bars(int perOctave) const {
    VERIFY(perOctave >= 1 && perOctave <= kSubBuckets &&
           std::has_single_bit(static_cast<unsigned>(perOctave)));
    std::vector<HistogramBar> bars;
    if (count_ == 0) return bars;
    if (buckets_[0] > 0) bars.push_back({0.0, 0.0, static_cast<long long>(buckets_[0])});
    if (max_ == 0.0f) return bars;

    // The smallest sample above zero: Min's bucket, or after zero the first
    // octave and bucket that hold one.
    int first = BucketOf(min_);
    if (first == 0) {
        int octave = 1;
        while (octaves_[octave] == 0) ++octave;
        first = octave * kSubBuckets;
        while (buckets_[first] == 0) ++first;
    }
    const int last = BucketOf(max_);
    const int width = kSubBuckets / perOctave;
    bars.reserve(static_cast<std::size_t>(last / width - first / width) + 1);
    for (int bar = first / width; bar <= last / width; ++bar) {
        const int from = bar * width;
        std::uint64_t count = 0;
        for (int bucket = from; bucket < from + width; ++bucket) count += buckets_[bucket];
        bars.push_back({LowOf(from), LowOf(from + width), static_cast<long long>(count)});
    }
    return bars;
}

RunFigures FiguresOf(const SampleHistogram& histogram) {
    return {histogram.Count(), histogram.Min(),  histogram.Percentile(50.0), histogram.Percentile(99.0),
            histogram.Max(),   histogram.Mean(), histogram.Deviation(),      histogram.Sum()};
}

std::string BarsText(std::span<const HistogramBar> bars, std::string_view decimalPoint) {
    std::string text = "From (seconds)\tTo (seconds)\tSamples\n";
    for (const HistogramBar& bar : bars) {
        const std::string low = ShortestText(bar.low, {decimalPoint});
        const std::string high = ShortestText(bar.high, {decimalPoint});
        text.append(low)
            .append(1, '\t')
            .append(high)
            .append(1, '\t')
            .append(DecimalText(bar.count))
            .append(1, '\n');
    }
    return text;
}

}  // namespace zarvel
