#pragma once

#include <prometheus/metric_family.h>

#include <string>
#include <string_view>
#include <vector>

#include "app/native_histogram.h"

namespace zarvel {

// Prometheus's protobuf exposition (io.prometheus.client.MetricFamily, each
// family preceded by its length as a varint), written by hand: the handful
// of messages and wire types it takes (varints, zigzag varints, doubles,
// length-delimited strings and messages) are less than a library and a
// generated .proto would bring, and prometheus-cpp has no native histograms
// to serialize.
inline constexpr std::string_view kProtobufContentType =
    "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=delimited";

// Whether a scrape's Accept header asks for the delimited protobuf format
// (as Prometheus's does with native histograms on); text otherwise.
bool AcceptsProtobuf(std::string_view accept);

// The families in the delimited format. The histogram family named
// `nativeFamily` carries, beside its classic buckets, `natives[i]` as the
// native histogram of its metric i, and its sample count is the native one's
// (the two are read a moment apart).
std::string DelimitedProtobuf(const std::vector<prometheus::MetricFamily>& families,
                              std::string_view nativeFamily = {},
                              const std::vector<NativeHistogram::Reading>& natives = {});

}  // namespace zarvel
