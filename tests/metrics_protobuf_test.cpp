#include "app/metrics_protobuf.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/metrics_server.h"
#include "app/probe_metrics.h"
#include "loopback_get.h"

namespace zarvel {
namespace {

// A protobuf message read back field by field: enough of the wire format
// to check what the probe writes, and written apart from the writer.
struct Field {
    int number = 0;
    int wire = 0;
    std::uint64_t varint = 0;  // wire 0, and wire 1's bits
    std::string bytes;         // wire 2
    double Double() const { return std::bit_cast<double>(varint); }
    std::int64_t Zigzag() const {
        return static_cast<std::int64_t>(varint >> 1) ^ -static_cast<std::int64_t>(varint & 1);
    }
};

std::uint64_t ReadVarint(const std::string& data, std::size_t& at) {
    std::uint64_t value = 0;
    for (int shift = 0; at < data.size(); shift += 7) {
        const auto byte = static_cast<unsigned char>(data[at++]);
        value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
        if ((byte & 0x80) == 0) return value;
    }
    ADD_FAILURE() << "a varint runs past the end";
    return value;
}

std::vector<Field> Fields(const std::string& message) {
    std::vector<Field> fields;
    std::size_t at = 0;
    while (at < message.size()) {
        Field field;
        const std::uint64_t tag = ReadVarint(message, at);
        field.number = static_cast<int>(tag >> 3);
        field.wire = static_cast<int>(tag & 7);
        if (field.wire == 0) {
            field.varint = ReadVarint(message, at);
        } else if (field.wire == 1) {
            if (at + 8 > message.size()) {
                ADD_FAILURE() << "a double runs past the end";
                break;
            }
            for (int i = 7; i >= 0; --i)
                field.varint = (field.varint << 8) | static_cast<unsigned char>(message[at + i]);
            at += 8;
        } else if (field.wire == 2) {
            const std::uint64_t length = ReadVarint(message, at);
            if (at + length > message.size()) {
                ADD_FAILURE() << "field " << field.number << " runs past the end";
                break;
            }
            field.bytes = message.substr(at, length);
            at += length;
        } else {
            ADD_FAILURE() << "wire type " << field.wire << " is not one the exposition uses";
            break;
        }
        fields.push_back(std::move(field));
    }
    return fields;
}

std::vector<Field> All(const std::vector<Field>& fields, int number) {
    std::vector<Field> found;
    for (const Field& field : fields)
        if (field.number == number) found.push_back(field);
    return found;
}

const Field& One(const std::vector<Field>& fields, int number) {
    static const Field none;
    const std::vector<Field> found = All(fields, number);
    EXPECT_EQ(found.size(), 1U) << "field " << number;
    for (const Field& field : fields)
        if (field.number == number) return field;
    return none;
}

// The delimited stream's messages.
std::vector<std::string> Delimited(const std::string& page) {
    std::vector<std::string> messages;
    std::size_t at = 0;
    while (at < page.size()) {
        const std::uint64_t length = ReadVarint(page, at);
        if (at + length > page.size()) {
            ADD_FAILURE() << "a family runs past the end of the page";
            break;
        }
        messages.push_back(page.substr(at, length));
        at += length;
    }
    return messages;
}

std::shared_ptr<ProbeMetrics> TwoFolders() {
    auto metrics = std::make_shared<ProbeMetrics>("9.8.7");
    FolderMetrics& disk = metrics->AddFolder({"/srv/probe", "vda", "ext4"});
    FolderMetrics& memory = metrics->AddFolder({"/run/probe", "tmpfs", "tmpfs"});
    for (const double seconds : {0.0, 0.75, 0.75, 0.8, 0.8, 0.8, 0.8, 0.8, 1.5}) disk.Observe(seconds);
    memory.Observe(0.002);
    disk.CountStall(StallCause::Working);
    disk.CountError(ProbeErrorKind::Full);
    return metrics;
}

TEST(MetricsProtobuf, WritesEveryFamilyOfTheTextPageInItsOrder) {
    const std::shared_ptr<ProbeMetrics> metrics = TwoFolders();
    const std::vector<prometheus::MetricFamily> families = metrics->Collect();
    const std::vector<std::string> messages = Delimited(metrics->Protobuf());
    ASSERT_EQ(messages.size(), families.size());
    const std::map<prometheus::MetricType, std::uint64_t> numbers = {{prometheus::MetricType::Counter, 0},
                                                                     {prometheus::MetricType::Gauge, 1},
                                                                     {prometheus::MetricType::Histogram, 4}};
    for (std::size_t i = 0; i < families.size(); ++i) {
        const std::vector<Field> family = Fields(messages[i]);
        EXPECT_EQ(One(family, 1).bytes, families[i].name);
        EXPECT_EQ(One(family, 2).bytes, families[i].help);
        EXPECT_EQ(One(family, 3).varint, numbers.at(families[i].type)) << families[i].name;
        const std::vector<Field> metricFields = All(family, 4);
        ASSERT_EQ(metricFields.size(), families[i].metric.size()) << families[i].name;
        for (std::size_t m = 0; m < metricFields.size(); ++m) {
            const std::vector<Field> metric = Fields(metricFields[m].bytes);
            const std::vector<Field> labels = All(metric, 1);
            ASSERT_EQ(labels.size(), families[i].metric[m].label.size());
            for (std::size_t l = 0; l < labels.size(); ++l) {
                const std::vector<Field> pair = Fields(labels[l].bytes);
                EXPECT_EQ(One(pair, 1).bytes, families[i].metric[m].label[l].name);
                EXPECT_EQ(One(pair, 2).bytes, families[i].metric[m].label[l].value);
            }
            const prometheus::ClientMetric& expected = families[i].metric[m];
            switch (families[i].type) {
                case prometheus::MetricType::Counter:
                    EXPECT_EQ(One(Fields(One(metric, 3).bytes), 1).Double(), expected.counter.value);
                    break;
                case prometheus::MetricType::Gauge:
                    EXPECT_EQ(One(Fields(One(metric, 2).bytes), 1).Double(), expected.gauge.value);
                    break;
                default:
                    break;
            }
        }
    }
}

TEST(MetricsProtobuf, CarriesTheNativeHistogramBesideTheClassicBuckets) {
    const std::shared_ptr<ProbeMetrics> metrics = TwoFolders();
    const std::vector<std::string> messages = Delimited(metrics->Protobuf());
    ASSERT_FALSE(messages.empty());
    const std::vector<Field> family = Fields(messages.front());
    ASSERT_EQ(One(family, 1).bytes, "zarvel_file_write_duration_seconds");
    const std::vector<Field> disk = Fields(One(Fields(All(family, 4).at(0).bytes), 7).bytes);
    EXPECT_EQ(One(disk, 1).varint, 9U);                          // sample_count
    EXPECT_NEAR(One(disk, 2).Double(), 7.0, 1e-12);              // sample_sum
    EXPECT_EQ(All(disk, 3).size(), FolderMetrics::kBounds + 1);  // the classic buckets, +Inf's too
    const std::vector<Field> lastBucket = Fields(All(disk, 3).back().bytes);
    EXPECT_EQ(One(lastBucket, 1).varint, 9U);
    EXPECT_EQ(One(disk, 5).Zigzag(), 3);     // schema
    EXPECT_EQ(One(disk, 6).Double(), 1e-6);  // zero_threshold
    EXPECT_EQ(One(disk, 7).varint, 1U);      // zero_count
    const std::vector<Field> spans = All(disk, 12);
    ASSERT_EQ(spans.size(), 2U);
    EXPECT_EQ(One(Fields(spans[0].bytes), 1).Zigzag(), -3);
    EXPECT_EQ(One(Fields(spans[0].bytes), 2).varint, 2U);
    EXPECT_EQ(One(Fields(spans[1].bytes), 1).Zigzag(), 6);
    EXPECT_EQ(One(Fields(spans[1].bytes), 2).varint, 1U);
    // The deltas packed: 2, 3, -4.
    const std::string packed = One(disk, 13).bytes;
    std::vector<std::int64_t> deltas;
    for (std::size_t at = 0; at < packed.size();) {
        Field delta;
        delta.varint = ReadVarint(packed, at);
        deltas.push_back(delta.Zigzag());
    }
    EXPECT_EQ(deltas, (std::vector<std::int64_t>{2, 3, -4}));

    const std::vector<Field> memory = Fields(One(Fields(All(family, 4).at(1).bytes), 7).bytes);
    EXPECT_EQ(One(memory, 1).varint, 1U);
    EXPECT_EQ(One(Fields(One(memory, 12).bytes), 1).Zigzag(), NativeHistogram::KeyOf(0.002));
}

TEST(MetricsProtobuf, KnowsWhichScrapesAskForIt) {
    struct Case {
        std::string accept;
        bool protobuf;
    };
    for (const Case& each : std::vector<Case>{
             // Prometheus 2.42 with native histograms on, and without.
             {"application/"
              "vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=delimited;q=0.7,"
              "text/plain;version=0.0.4;q=0.3,*/*;q=0.1",
              true},
             {"application/openmetrics-text;version=1.0.0,application/openmetrics-text;version=0.0.1;q=0.75,"
              "text/plain;version=0.0.4;q=0.5,*/*;q=0.1",
              false},
             {"", false},
             {"*/*", false},
             {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=text", false},
             {"application/"
              "vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=delimited;q=0",
              false},
             {"text/plain, application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
              "encoding=delimited",
              true},
         }) {
        EXPECT_EQ(AcceptsProtobuf(each.accept), each.protobuf) << each.accept;
    }
}

TEST(MetricsServer, AnswersInProtobufWhenAskedAndInTextOtherwise) {
    const std::shared_ptr<ProbeMetrics> metrics = TwoFolders();
    auto listening = MetricsServer::Listen("127.0.0.1", 0, metrics);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<MetricsServer>>(listening));
    const std::unique_ptr<MetricsServer> server =
        std::move(std::get<std::unique_ptr<MetricsServer>>(listening));

    // As Prometheus 2.42 asks with native histograms on; the header's name in any case.
    for (const std::string name : {"Accept", "accept", "ACCEPT"}) {
        const std::string asked =
            LoopbackGet(server->Port(), "/metrics",
                        name +
                            ": application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
                            "encoding=delimited;q=0.7,text/plain;version=0.0.4;q=0.3,*/*;q=0.1\r\n");
        ASSERT_TRUE(asked.starts_with("HTTP/1.1 200") || asked.starts_with("HTTP/1.0 200"))
            << asked.substr(0, 200);
        const std::size_t head = asked.find("\r\n\r\n");
        ASSERT_NE(head, std::string::npos);
        EXPECT_NE(asked.substr(0, head).find("Content-Type: " + std::string(kProtobufContentType)),
                  std::string::npos)
            << asked.substr(0, head);
        EXPECT_EQ(asked.substr(head + 4), metrics->Protobuf()) << name;
    }

    for (const std::string headers :
         {"", "Accept: text/plain;version=0.0.4\r\n",
          "X-Accept: "
          "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=delimited\r\n"}) {
        const std::string text = LoopbackGet(server->Port(), "/metrics", headers);
        ASSERT_TRUE(text.starts_with("HTTP/1.1 200") || text.starts_with("HTTP/1.0 200"))
            << text.substr(0, 200);
        EXPECT_NE(text.find("text/plain"), std::string::npos) << headers;
        EXPECT_NE(text.find("zarvel_file_write_duration_seconds_bucket{"), std::string::npos) << headers;
    }
}

}  // namespace
}  // namespace zarvel
