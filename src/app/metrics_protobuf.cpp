#include "app/metrics_protobuf.h"

#include <prometheus/client_metric.h>
#include <prometheus/metric_type.h>

#include <bit>
#include <cstdint>
#include <cstring>

namespace zarvel {
namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;

enum WireType : std::uint8_t { kVarint = 0, kFixed64 = 1, kDelimited = 2 };

void Varint(std::string& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7f) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

std::uint64_t Zigzag(std::int64_t value) {
    return (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
}

void Tag(std::string& out, int field, WireType type) {
    Varint(out, (static_cast<std::uint64_t>(field) << 3) | type);
}

void VarintField(std::string& out, int field, std::uint64_t value) {
    Tag(out, field, kVarint);
    Varint(out, value);
}

void DoubleField(std::string& out, int field, double value) {
    Tag(out, field, kFixed64);
    auto bits = std::bit_cast<std::uint64_t>(value);
    for (int i = 0; i < 8; ++i, bits >>= 8) out.push_back(static_cast<char>(bits & 0xff));
}

void BytesField(std::string& out, int field, std::string_view bytes) {
    Tag(out, field, kDelimited);
    Varint(out, bytes.size());
    out.append(bytes);
}

// io.prometheus.client.MetricType.
std::uint64_t TypeNumber(MetricType type) {
    switch (type) {
        case MetricType::Counter:
            return 0;
        case MetricType::Gauge:
            return 1;
        case MetricType::Summary:
            return 2;
        case MetricType::Untyped:
            return 3;
        case MetricType::Histogram:
            return 4;
    }
    return 3;
}

std::string ValueMessage(double value) {
    std::string message;
    DoubleField(message, 1, value);
    return message;
}

std::string HistogramMessage(const ClientMetric::Histogram& classic, const NativeHistogram::Reading* native) {
    std::string message;
    VarintField(message, 1, native ? native->count : classic.sample_count);  // sample_count
    DoubleField(message, 2, classic.sample_sum);                             // sample_sum
    for (const ClientMetric::Bucket& bucket : classic.bucket) {              // bucket
        std::string each;
        VarintField(each, 1, bucket.cumulative_count);  // cumulative_count
        DoubleField(each, 2, bucket.upper_bound);       // upper_bound
        BytesField(message, 3, each);
    }
    if (!native) return message;
    VarintField(message, 5, Zigzag(NativeHistogram::kSchema));  // schema, a sint32
    DoubleField(message, 6, NativeHistogram::kZeroThreshold);   // zero_threshold
    VarintField(message, 7, native->zeroCount);                 // zero_count
    for (const NativeHistogram::Span& span : native->spans) {   // positive_span
        std::string each;
        VarintField(each, 1, Zigzag(span.offset));  // offset, a sint32
        VarintField(each, 2, span.length);          // length
        BytesField(message, 12, each);
    }
    if (!native->deltas.empty()) {  // positive_delta, packed sint64s
        std::string packed;
        for (const std::int64_t delta : native->deltas) Varint(packed, Zigzag(delta));
        BytesField(message, 13, packed);
    }
    return message;
}

std::string MetricMessage(const ClientMetric& metric, MetricType type,
                          const NativeHistogram::Reading* native) {
    std::string message;
    for (const ClientMetric::Label& label : metric.label) {  // label
        std::string pair;
        BytesField(pair, 1, label.name);
        BytesField(pair, 2, label.value);
        BytesField(message, 1, pair);
    }
    switch (type) {
        case MetricType::Gauge:
            BytesField(message, 2, ValueMessage(metric.gauge.value));
            break;
        case MetricType::Counter:
            BytesField(message, 3, ValueMessage(metric.counter.value));
            break;
        case MetricType::Untyped:
            BytesField(message, 5, ValueMessage(metric.untyped.value));
            break;
        case MetricType::Histogram:
            BytesField(message, 7, HistogramMessage(metric.histogram, native));
            break;
        case MetricType::Summary: {
            std::string summary;
            VarintField(summary, 1, metric.summary.sample_count);
            DoubleField(summary, 2, metric.summary.sample_sum);
            for (const ClientMetric::Quantile& quantile : metric.summary.quantile) {
                std::string each;
                DoubleField(each, 1, quantile.quantile);
                DoubleField(each, 2, quantile.value);
                BytesField(summary, 3, each);
            }
            BytesField(message, 4, summary);
            break;
        }
    }
    if (metric.timestamp_ms != 0) VarintField(message, 6, static_cast<std::uint64_t>(metric.timestamp_ms));
    return message;
}

}  // namespace

bool AcceptsProtobuf(std::string_view accept) {
    // Each media range up to its comma: the protobuf one with the delimited
    // encoding, and not refused with q=0.
    while (!accept.empty()) {
        const std::size_t comma = accept.find(',');
        const std::string_view range = accept.substr(0, comma);
        accept = comma == std::string_view::npos ? std::string_view() : accept.substr(comma + 1);
        if (range.find("application/vnd.google.protobuf") == std::string_view::npos) continue;
        if (range.find("proto=io.prometheus.client.MetricFamily") == std::string_view::npos) continue;
        if (range.find("encoding=delimited") == std::string_view::npos) continue;
        const std::size_t q = range.find("q=");
        if (q != std::string_view::npos) {
            const std::string_view weight = range.substr(q + 2);
            if (weight.starts_with("0") && weight.find_first_of("123456789") == std::string_view::npos)
                continue;
        }
        return true;
    }
    return false;
}

std::string DelimitedProtobuf(const std::vector<MetricFamily>& families, std::string_view nativeFamily,
                              const std::vector<NativeHistogram::Reading>& natives) {
    std::string page;
    for (const MetricFamily& family : families) {
        std::string message;
        BytesField(message, 1, family.name);
        BytesField(message, 2, family.help);
        VarintField(message, 3, TypeNumber(family.type));
        const bool native = family.type == MetricType::Histogram && family.name == nativeFamily;
        for (std::size_t i = 0; i < family.metric.size(); ++i) {
            const NativeHistogram::Reading* reading = native && i < natives.size() ? &natives[i] : nullptr;
            BytesField(message, 4, MetricMessage(family.metric[i], family.type, reading));
        }
        Varint(page, message.size());
        page.append(message);
    }
    return page;
}

}  // namespace zarvel
