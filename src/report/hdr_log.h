#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/sample.h"

namespace zarvel {

// What the values of an HdrHistogram log count in.
enum class HdrUnit { Nanoseconds, Microseconds };

// One histogram as HdrHistogram keeps one: 3 significant digits, values
// from 1 up to a day in `unit` (a longer sample is counted as a day), its
// counts laid out as HdrHistogram lays them, so that its V2 encoding is
// HdrHistogram's own.
class HdrHistogram {
public:
    static constexpr int kSignificantDigits = 3;

    explicit HdrHistogram(HdrUnit unit);

    // The sample, in the unit, rounded to the nearest.
    void Record(Sample seconds);
    long long Count() const { return count_; }
    // The largest value recorded, in the unit; 0 when empty.
    std::int64_t Max() const { return max_; }
    std::int64_t HighestTrackable() const { return highest_; }
    HdrUnit Unit() const { return unit_; }
    void Clear();

    // The counts' place of a value, as HdrHistogram's countsArrayIndex.
    std::size_t IndexOf(std::int64_t value) const;

    // HdrHistogram's V2 encoding (cookie 0x1c849303: the header's 40 bytes,
    // big-endian, then the counts to the last that is not 0 as ZigZag LEB128,
    // a run of zeros as its negated length).
    std::vector<std::uint8_t> Encoded() const;
    // The compressed form (cookie 0x1c849304, the length, then Encoded() as
    // a zlib stream) in base64, as an interval log's line holds it.
    std::string CompressedBase64() const;

private:
    HdrUnit unit_;
    std::int64_t highest_;
    int unitMagnitude_ = 0;
    int subBucketHalfCountMagnitude_ = 0;
    std::int64_t subBucketHalfCount_ = 0;
    std::int64_t subBucketMask_ = 0;
    int leadingZeroCountBase_ = 0;
    std::vector<std::int64_t> counts_;
    std::size_t usedUpTo_ = 0;  // one past the last count that is not 0
    long long count_ = 0;
    std::int64_t max_ = 0;
};

// HdrHistogram's interval histogram log (format version 1.3), a line an
// interval that holds samples. The intervals are `interval` long and begin at
// whole multiples of it since 1970-01-01 00:00 UTC; a sample belongs to the
// one its beginning falls in. The lines' times are seconds from the BaseTime,
// the first interval's beginning; Interval_Max is in milliseconds (the
// unit's value divided by 10^6 for nanoseconds, 10^3 for microseconds).
// Samples come in the order of the log: one outside the interval in
// progress closes it.
class HdrLogWriter {
public:
    using Clock = std::chrono::system_clock;

    explicit HdrLogWriter(HdrUnit unit, std::chrono::milliseconds interval = std::chrono::seconds(1));

    // Takes the next sample; the lines it closes, with the log's header
    // before the first, are appended to `out`.
    void Add(Clock::time_point when, Sample seconds, std::string& out);
    // The interval in progress and, for a log without a sample, the header alone.
    void Finish(std::string& out);

    // The divisor of Interval_Max: the unit's values in a millisecond.
    double MaxDivisor() const;

private:
    void WriteHeader(Clock::time_point first, Clock::time_point base, std::string& out) const;
    void WriteInterval(std::string& out);

    HdrHistogram histogram_;
    std::chrono::milliseconds interval_;
    bool started_ = false;
    Clock::time_point base_{};
    Clock::time_point start_{};
};

// "#[…]" comment's words on the unit: "nanoseconds" or "microseconds".
const char* HdrUnitName(HdrUnit unit);

}  // namespace zarvel
