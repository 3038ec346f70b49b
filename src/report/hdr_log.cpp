#include "report/hdr_log.h"

#include <zlib.h>
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>

#include "base/local_time.h"
#include "base/verify.h"

namespace zarvel {
namespace {

constexpr std::uint32_t kEncodingCookie = 0x1c849303;
constexpr std::uint32_t kCompressedCookie = 0x1c849304;

// A day, the longest sample a histogram tells apart, in each unit.
std::int64_t DayIn(HdrUnit unit) {
    return unit == HdrUnit::Nanoseconds ? 86'400'000'000'000LL : 86'400'000'000LL;
}

double PerSecond(HdrUnit unit) { return unit == HdrUnit::Nanoseconds ? 1e9 : 1e6; }

void PutBigEndian(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// HdrHistogram's ZigZag LEB128: seven bits a byte with the eighth saying
// more follow, and a ninth byte, when there is one, of eight bits.
void PutZigZag(std::vector<std::uint8_t>& out, std::int64_t signedValue) {
    std::uint64_t value =
        (static_cast<std::uint64_t>(signedValue) << 1) ^ static_cast<std::uint64_t>(signedValue >> 63);
    for (int byte = 0; byte < 8; ++byte) {
        if ((value >> 7) == 0) {
            out.push_back(static_cast<std::uint8_t>(value));
            return;
        }
        out.push_back(static_cast<std::uint8_t>((value & 0x7f) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(value));
}

std::string Base64(const std::vector<std::uint8_t>& bytes) {
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = bytes.size() - i;
        const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) |
                                    (left > 1 ? std::uint32_t{bytes[i + 1]} << 8 : 0) |
                                    (left > 2 ? std::uint32_t{bytes[i + 2]} : 0);
        text += kDigits[(group >> 18) & 63];
        text += kDigits[(group >> 12) & 63];
        text += left > 1 ? kDigits[(group >> 6) & 63] : '=';
        text += left > 2 ? kDigits[group & 63] : '=';
    }
    return text;
}

void AppendFixed3(std::string& out, double value) {
    char digits[64];
    const auto result = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 3);
    out.append(digits, result.ptr);
}

double EpochSeconds(std::chrono::system_clock::time_point when) {
    return std::chrono::duration<double>(when.time_since_epoch()).count();
}

}  // namespace

const char* HdrUnitName(HdrUnit unit) {
    return unit == HdrUnit::Nanoseconds ? "nanoseconds" : "microseconds";
}

HdrHistogram::HdrHistogram(HdrUnit unit) : unit_(unit), highest_(DayIn(unit)) {
    // As HdrHistogram lays out a histogram of lowest value 1: 2 * 10^digits
    // values a unit apart in the first bucket, each bucket after it twice as wide.
    const std::int64_t singleUnitResolution = 2 * 1000;
    const int subBucketCountMagnitude = static_cast<int>(std::ceil(std::log2(double(singleUnitResolution))));
    subBucketHalfCountMagnitude_ = std::max(subBucketCountMagnitude, 1) - 1;
    unitMagnitude_ = 0;
    const std::int64_t subBucketCount = std::int64_t{1} << (subBucketHalfCountMagnitude_ + 1);
    subBucketHalfCount_ = subBucketCount / 2;
    subBucketMask_ = (subBucketCount - 1) << unitMagnitude_;
    leadingZeroCountBase_ = 64 - unitMagnitude_ - subBucketHalfCountMagnitude_ - 1;
    std::int64_t smallestUntrackable = subBucketCount << unitMagnitude_;
    int buckets = 1;
    while (smallestUntrackable <= highest_) {
        smallestUntrackable <<= 1;
        ++buckets;
    }
    counts_.assign(static_cast<std::size_t>((buckets + 1) * subBucketHalfCount_), 0);
}

std::size_t HdrHistogram::IndexOf(std::int64_t value) const {
    const int bucket =
        leadingZeroCountBase_ - std::countl_zero(static_cast<std::uint64_t>(value | subBucketMask_));
    const std::int64_t subBucket = value >> (bucket + unitMagnitude_);
    const std::int64_t bucketBase = std::int64_t{bucket + 1} << subBucketHalfCountMagnitude_;
    return static_cast<std::size_t>(bucketBase + subBucket - subBucketHalfCount_);
}

void HdrHistogram::Record(Sample seconds) {
    const double scaled = static_cast<double>(seconds) * PerSecond(unit_);
    // NaN and below 0 as 0; beyond the highest as the highest.
    const std::int64_t value =
        scaled >= 0 ? std::min<std::int64_t>(std::llround(std::min(scaled, 1e18)), highest_) : 0;
    const std::size_t index = IndexOf(value);
    VERIFY(index < counts_.size());
    ++counts_[index];
    usedUpTo_ = std::max(usedUpTo_, index + 1);
    ++count_;
    max_ = std::max(max_, value);
}

void HdrHistogram::Clear() {
    std::fill(counts_.begin(), counts_.begin() + static_cast<std::ptrdiff_t>(usedUpTo_), 0);
    usedUpTo_ = 0;
    count_ = 0;
    max_ = 0;
}

std::vector<std::uint8_t> HdrHistogram::Encoded() const {
    std::vector<std::uint8_t> out;
    out.reserve(40 + usedUpTo_ / 4);
    PutBigEndian(out, kEncodingCookie, 4);
    PutBigEndian(out, 0, 4);  // the payload's length, once known
    PutBigEndian(out, 0, 4);  // normalizing index offset
    PutBigEndian(out, kSignificantDigits, 4);
    PutBigEndian(out, 1, 8);  // lowest discernible value
    PutBigEndian(out, static_cast<std::uint64_t>(highest_), 8);
    PutBigEndian(out, std::bit_cast<std::uint64_t>(1.0), 8);  // integer to double ratio
    for (std::size_t i = 0; i < usedUpTo_;) {
        if (counts_[i] != 0) {
            PutZigZag(out, counts_[i++]);
            continue;
        }
        std::size_t zeros = 0;
        while (i < usedUpTo_ && counts_[i] == 0) {
            ++zeros;
            ++i;
        }
        PutZigZag(out, zeros > 1 ? -static_cast<std::int64_t>(zeros) : 0);
    }
    const std::uint32_t payload = static_cast<std::uint32_t>(out.size() - 40);
    for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<std::uint8_t>(payload >> (24 - 8 * i));
    return out;
}

std::string HdrHistogram::CompressedBase64() const {
    const std::vector<std::uint8_t> plain = Encoded();
    uLongf deflatedLength = compressBound(static_cast<uLong>(plain.size()));
    std::vector<std::uint8_t> out(8 + deflatedLength);
    const int status = compress2(out.data() + 8, &deflatedLength, plain.data(),
                                 static_cast<uLong>(plain.size()), Z_DEFAULT_COMPRESSION);
    // Into a buffer of compressBound's size, deflate cannot fail but for memory.
    VERIFY(status == Z_OK);
    out.resize(8 + deflatedLength);
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<std::uint8_t>(kCompressedCookie >> (24 - 8 * i));
        out[4 + i] = static_cast<std::uint8_t>(deflatedLength >> (24 - 8 * i));
    }
    return Base64(out);
}

HdrLogWriter::HdrLogWriter(HdrUnit unit, std::chrono::milliseconds interval)
    : histogram_(unit), interval_(interval) {
    VERIFY(interval.count() > 0);
}

double HdrLogWriter::MaxDivisor() const { return histogram_.Unit() == HdrUnit::Nanoseconds ? 1e6 : 1e3; }

void HdrLogWriter::WriteHeader(Clock::time_point first, Clock::time_point base, std::string& out) const {
    out += "#[Written by Zarvel: each line the samples that began in its interval, in ";
    out += HdrUnitName(histogram_.Unit());
    out += "; Interval_Max in milliseconds]\n";
    out += "#[Histogram log format version 1.3]\n";
    out += "#[StartTime: ";
    AppendFixed3(out, EpochSeconds(first));
    out += " (seconds since epoch), " + LocalTimeText(first) + "]\n";
    out += "#[BaseTime: ";
    AppendFixed3(out, EpochSeconds(base));
    out += " (seconds since epoch)]\n";
    out += "\"StartTimestamp\",\"Interval_Length\",\"Interval_Max\",\"Interval_Compressed_Histogram\"\n";
}

void HdrLogWriter::WriteInterval(std::string& out) {
    AppendFixed3(out, std::chrono::duration<double>(start_ - base_).count());
    out += ',';
    AppendFixed3(out, std::chrono::duration<double>(interval_).count());
    out += ',';
    AppendFixed3(out, static_cast<double>(histogram_.Max()) / MaxDivisor());
    out += ',';
    out += histogram_.CompressedBase64();
    out += '\n';
    histogram_.Clear();
}

void HdrLogWriter::Add(Clock::time_point when, Sample seconds, std::string& out) {
    const Clock::rep length = Clock::duration(interval_).count();
    const Clock::rep since = when.time_since_epoch().count();
    Clock::rep index = since / length;
    if (since % length < 0) --index;
    const Clock::time_point start{Clock::duration(index * length)};
    if (!started_) {
        started_ = true;
        base_ = start;
        WriteHeader(when, base_, out);
    } else if (start != start_ && histogram_.Count() > 0) {
        WriteInterval(out);
    }
    start_ = start;
    histogram_.Record(seconds);
}

void HdrLogWriter::Finish(std::string& out) {
    if (!started_) {
        const Clock::time_point now = Clock::now();
        WriteHeader(now, now, out);
        started_ = true;
        return;
    }
    if (histogram_.Count() > 0) WriteInterval(out);
}

}  // namespace zarvel
