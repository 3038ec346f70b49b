#include "report/hdr_log.h"

#include <gtest/gtest.h>
#include <zlib.h>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace zarvel {
namespace {

using Clock = std::chrono::system_clock;

std::uint64_t BigEndian(const std::vector<std::uint8_t>& bytes, std::size_t at, int size) {
    std::uint64_t value = 0;
    for (int i = 0; i < size; ++i) value = value << 8 | bytes.at(at + static_cast<std::size_t>(i));
    return value;
}

std::vector<std::uint8_t> FromBase64(const std::string& text) {
    const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<std::uint8_t> bytes;
    std::uint32_t group = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=') break;
        const std::size_t at = digits.find(c);
        EXPECT_NE(at, std::string::npos) << "not base64: " << c;
        group = group << 6 | static_cast<std::uint32_t>(at);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<std::uint8_t>(group >> bits));
        }
    }
    return bytes;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1)
        lines.push_back(text.substr(from, end - from));
    EXPECT_EQ(from, text.size()) << "the last line has no end";
    return lines;
}

// The counts of a V2 encoding, read back as HdrHistogram's decoder reads them.
std::vector<std::int64_t> DecodedCounts(const std::vector<std::uint8_t>& encoded) {
    std::vector<std::int64_t> counts;
    const std::size_t end = 40 + BigEndian(encoded, 4, 4);
    EXPECT_EQ(end, encoded.size());
    for (std::size_t at = 40; at < end;) {
        std::uint64_t value = 0;
        int shift = 0;
        for (int byte = 0; byte < 9; ++byte) {
            const std::uint8_t b = encoded.at(at++);
            if (byte == 8) {
                value |= std::uint64_t{b} << 56;
                break;
            }
            value |= std::uint64_t{b & 0x7fu} << shift;
            shift += 7;
            if ((b & 0x80) == 0) break;
        }
        const std::int64_t count =
            static_cast<std::int64_t>(value >> 1) ^ -static_cast<std::int64_t>(value & 1);
        if (count < 0) {
            counts.insert(counts.end(), static_cast<std::size_t>(-count), 0);
        } else {
            counts.push_back(count);
        }
    }
    return counts;
}

// The places of values as HdrHistogram gives them for 3 digits from 1: the
// first 2048 values one each, then each bucket of 1024 twice as wide.
TEST(HdrHistogram, LaysOutTheCountsAsHdrHistogramDoes) {
    const HdrHistogram histogram(HdrUnit::Nanoseconds);
    struct Case {
        std::int64_t value;
        std::size_t index;
    };
    for (const Case& c : {Case{0, 0},
                          {1, 1},
                          {2047, 2047},
                          {2048, 2048},
                          {2049, 2048},
                          {2050, 2049},
                          {4095, 3071},
                          {4096, 3072},
                          {4100, 3073},
                          {1'000'000, 11169}})
        EXPECT_EQ(histogram.IndexOf(c.value), c.index) << c.value;
    EXPECT_EQ(histogram.HighestTrackable(), 86'400'000'000'000LL);
}

TEST(HdrHistogram, EncodesItsHeaderAndCountsAsV2) {
    HdrHistogram histogram(HdrUnit::Microseconds);
    histogram.Record(0.000250f);  // 250 µs
    histogram.Record(0.000250f);
    histogram.Record(0.000251f);
    histogram.Record(0.048f);  // 48000 µs
    histogram.Record(1e6f);    // beyond a day: counted as a day
    EXPECT_EQ(histogram.Count(), 5);
    EXPECT_EQ(histogram.Max(), 86'400'000'000LL);

    const std::vector<std::uint8_t> encoded = histogram.Encoded();
    EXPECT_EQ(BigEndian(encoded, 0, 4), 0x1c849303u);
    EXPECT_EQ(BigEndian(encoded, 8, 4), 0u);   // normalizing index offset
    EXPECT_EQ(BigEndian(encoded, 12, 4), 3u);  // significant digits
    EXPECT_EQ(BigEndian(encoded, 16, 8), 1u);  // lowest discernible value
    EXPECT_EQ(BigEndian(encoded, 24, 8), 86'400'000'000ULL);
    double ratio = 0;
    const std::uint64_t ratioBits = BigEndian(encoded, 32, 8);
    std::memcpy(&ratio, &ratioBits, sizeof ratio);
    EXPECT_EQ(ratio, 1.0);

    const std::vector<std::int64_t> counts = DecodedCounts(encoded);
    ASSERT_EQ(counts.size(), histogram.IndexOf(86'400'000'000LL) + 1);
    std::int64_t total = 0;
    for (std::int64_t count : counts) total += count;
    EXPECT_EQ(total, 5);
    EXPECT_EQ(counts[250], 2);
    EXPECT_EQ(counts[251], 1);
    EXPECT_EQ(counts[histogram.IndexOf(48000)], 1);
    EXPECT_EQ(counts.back(), 1);
}

TEST(HdrHistogram, CompressesTheEncodingAsAZlibStreamAfterItsLength) {
    HdrHistogram histogram(HdrUnit::Nanoseconds);
    for (int i = 0; i < 1000; ++i) histogram.Record(0.0001f + static_cast<float>(i) * 1e-7f);
    const std::vector<std::uint8_t> compressed = FromBase64(histogram.CompressedBase64());
    ASSERT_GE(compressed.size(), 10u);
    EXPECT_EQ(BigEndian(compressed, 0, 4), 0x1c849304u);
    EXPECT_EQ(BigEndian(compressed, 4, 4), compressed.size() - 8);
    const std::vector<std::uint8_t> plain = histogram.Encoded();
    std::vector<std::uint8_t> inflated(plain.size() + 16);
    uLongf inflatedLength = static_cast<uLongf>(inflated.size());
    ASSERT_EQ(uncompress(inflated.data(), &inflatedLength, compressed.data() + 8,
                         static_cast<uLong>(compressed.size() - 8)),
              Z_OK);
    inflated.resize(inflatedLength);
    EXPECT_EQ(inflated, plain);
}

TEST(HdrHistogram, ClearedIsEmptyAgain) {
    HdrHistogram histogram(HdrUnit::Nanoseconds);
    histogram.Record(0.5f);
    histogram.Clear();
    histogram.Record(0.000001f);
    const std::vector<std::int64_t> counts = DecodedCounts(histogram.Encoded());
    ASSERT_EQ(counts.size(), 1001u);  // 1000 ns: its own place
    EXPECT_EQ(counts[1000], 1);
    EXPECT_EQ(histogram.Max(), 1000);
}

// The log's header and a line a second that holds samples, the seconds from
// the base time, the max in milliseconds.
TEST(HdrLogWriter, WritesTheIntervalLogsLines) {
    const Clock::time_point base{std::chrono::seconds(1797379200)};
    HdrLogWriter writer(HdrUnit::Nanoseconds);
    std::string text;
    writer.Add(base + std::chrono::milliseconds(250), 0.0002f, text);
    writer.Add(base + std::chrono::milliseconds(999), 0.0125f, text);
    writer.Add(base + std::chrono::milliseconds(3000), 0.0003f, text);
    writer.Finish(text);
    const std::vector<std::string> lines = Lines(text);
    ASSERT_EQ(lines.size(), 7u) << text;
    EXPECT_EQ(lines[0].rfind("#[Written by Zarvel: ", 0), 0u);
    EXPECT_NE(lines[0].find("in nanoseconds; Interval_Max in milliseconds]"), std::string::npos);
    EXPECT_EQ(lines[1], "#[Histogram log format version 1.3]");
    EXPECT_EQ(lines[2].rfind("#[StartTime: 1797379200.250 (seconds since epoch), ", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3], "#[BaseTime: 1797379200.000 (seconds since epoch)]");
    EXPECT_EQ(lines[4],
              "\"StartTimestamp\",\"Interval_Length\",\"Interval_Max\",\"Interval_Compressed_Histogram\"");
    EXPECT_EQ(lines[5].rfind("0.000,1.000,12.500,", 0), 0u) << lines[5];
    EXPECT_EQ(lines[6].rfind("3.000,1.000,0.300,", 0), 0u) << lines[6];
    EXPECT_EQ(writer.MaxDivisor(), 1e6);
    EXPECT_EQ(HdrLogWriter(HdrUnit::Microseconds).MaxDivisor(), 1e3);
}

}  // namespace
}  // namespace zarvel
