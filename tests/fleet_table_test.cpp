#include "report/fleet_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <variant>
#include <vector>

namespace zarvel {
namespace {

FleetSeries Series(const std::string& instance, double value, std::map<std::string, std::string> more = {}) {
    FleetSeries series;
    series.labels = {{"instance", instance}, {"folder", "/srv"}, {"device", "sda"}};
    series.labels.insert(more.begin(), more.end());
    series.value = value;
    return series;
}

std::vector<std::vector<FleetSeries>> NoAnswers() {
    return std::vector<std::vector<FleetSeries>>(kFleetQueries);
}

std::vector<FleetSeries>& At(std::vector<std::vector<FleetSeries>>& answers, FleetQuery query) {
    return answers[static_cast<std::size_t>(query)];
}

TEST(FleetAnswer, ReadsAnInstantVectorWithItsValuesAsPrometheusWritesThem) {
    const auto parsed =
        ParseQueryAnswer(R"({"status":"success","data":{"resultType":"vector","result":[)"
                         R"({"metric":{"instance":"a:1","folder":"/x"},"value":[1700000000.5,"0.0125"]},)"
                         R"({"metric":{"instance":"b:1"},"value":[1700000000.5,"NaN"]},)"
                         R"({"metric":{"instance":"c:1"},"value":[1700000000.5,"+Inf"]},)"
                         R"({"metric":{"instance":"d:1"},"value":[1700000000.5,"1e-05"]}]}})");
    ASSERT_TRUE(std::holds_alternative<std::vector<FleetSeries>>(parsed));
    const auto& series = std::get<std::vector<FleetSeries>>(parsed);
    ASSERT_EQ(series.size(), 4U);
    EXPECT_EQ(series[0].labels.at("instance"), "a:1");
    EXPECT_EQ(series[0].labels.at("folder"), "/x");
    EXPECT_DOUBLE_EQ(series[0].value, 0.0125);
    EXPECT_TRUE(std::isnan(series[1].value));
    EXPECT_TRUE(std::isinf(series[2].value));
    EXPECT_DOUBLE_EQ(series[3].value, 1e-05);
}

TEST(FleetAnswer, TellsARefusedQueryFromAServerThatIsNoPrometheus) {
    struct Case {
        const char* body;
        bool notTheApi;
        const char* message;
    };
    const Case cases[] = {
        {R"({"status":"error","errorType":"bad_data","error":"parse error at char 3"})", false,
         "bad_data: parse error at char 3"},
        {"<html>It works</html>", true, "the answer is not JSON"},
        {R"({"hello":"world"})", true, "the answer is JSON without Prometheus's \"status\""},
        {R"({"status":"success","data":{"resultType":"matrix","result":[]}})", true,
         "the answer holds no instant vector"},
        {"", true, "the answer is not JSON"},
    };
    for (const Case& each : cases) {
        const auto parsed = ParseQueryAnswer(each.body);
        ASSERT_TRUE(std::holds_alternative<FleetRefusal>(parsed)) << each.body;
        EXPECT_EQ(std::get<FleetRefusal>(parsed).notTheApi, each.notTheApi) << each.body;
        EXPECT_EQ(std::get<FleetRefusal>(parsed).message, each.message) << each.body;
    }
}

TEST(FleetSince, TakesAWholeNumberAndAUnitFromAMinuteToAYear) {
    const std::pair<const char*, double> cases[] = {
        {"24h", 86400}, {"90m", 5400}, {"7d", 604800}, {"2w", 1209600}, {"60s", 60},  {"366d", 366 * 86400.0},
        {"59s", -1},    {"367d", -1},  {"1y", -1},     {"h", -1},       {"1.5h", -1}, {"-1h", -1},
        {"", -1},       {"24", -1},    {"24H", -1},
    };
    for (const auto& [text, seconds] : cases) EXPECT_EQ(FleetSinceSeconds(text), seconds) << text;
}

TEST(FleetQueries, AskOverTheWindowByInstanceFolderAndDevice) {
    EXPECT_EQ(FleetQueryText(FleetQuery::ClassicP99, "24h"),
              "histogram_quantile(0.99, sum by (instance, folder, device, le) "
              "(rate(zarvel_file_write_duration_seconds_bucket[24h])))");
    EXPECT_EQ(FleetQueryText(FleetQuery::NativeP999, "5m"),
              "histogram_quantile(0.999, sum by (instance, folder, device) "
              "(rate(zarvel_file_write_duration_seconds[5m])))");
    EXPECT_EQ(FleetQueryText(FleetQuery::Stalls, "1h"),
              "sum by (instance, folder, device, cause, reason) (increase(zarvel_stalls_total[1h]))");
}

TEST(FleetRanking, PutsTheWorstP999FirstThenTheMostStallsAndTheNativeOverTheClassic) {
    auto answers = NoAnswers();
    for (const char* instance : {"quiet:1", "slow:1", "stalling:1", "idle:1"})
        At(answers, FleetQuery::Probes).push_back(Series(instance, 10));
    At(answers, FleetQuery::ClassicP999) = {Series("quiet:1", 0.004), Series("slow:1", 0.5),
                                            Series("stalling:1", 0.004), Series("idle:1", std::nan(""))};
    At(answers, FleetQuery::ClassicP50) = {Series("slow:1", 0.001)};
    // The native histogram's answer stands over the classic's for the same probe.
    At(answers, FleetQuery::NativeP50) = {Series("slow:1", 0.0011)};
    At(answers, FleetQuery::Stalls) = {
        Series("stalling:1", 12, {{"cause", "asleep"}, {"reason", "device"}}),
        Series("stalling:1", 6, {{"cause", "waiting_for_cpu"}}),
        Series("quiet:1", 0, {{"cause", "working"}}),
    };
    At(answers, FleetQuery::Errors) = {Series("quiet:1", 2.0000001)};
    At(answers, FleetQuery::InProgress) = {Series("slow:1", 3.5)};

    const std::vector<FleetProbe> ranked = RankFleet(answers, 6 * 3600.0);
    ASSERT_EQ(ranked.size(), 4U);
    EXPECT_EQ(ranked[0].instance, "slow:1");
    EXPECT_EQ(ranked[1].instance, "stalling:1");  // the same p99.9 as quiet:1, and stalls
    EXPECT_EQ(ranked[2].instance, "quiet:1");
    EXPECT_EQ(ranked[3].instance, "idle:1");  // no samples: last
    EXPECT_TRUE(ranked[0].native);
    EXPECT_DOUBLE_EQ(ranked[0].p50, 0.0011);
    EXPECT_DOUBLE_EQ(ranked[0].inProgress, 3.5);
    EXPECT_DOUBLE_EQ(ranked[1].stallsPerHourTotal, 3.0);  // 18 in 6 hours
    EXPECT_DOUBLE_EQ(ranked[1].stallsPerHour.at("asleep/device"), 2.0);
    EXPECT_DOUBLE_EQ(ranked[1].stallsPerHour.at("waiting_for_cpu"), 1.0);
    EXPECT_EQ(ranked[2].errors, 2);
    EXPECT_TRUE(ranked[2].stallsPerHour.empty());
    EXPECT_EQ(FleetStallsText(ranked[1]), "asleep/device 2, waiting_for_cpu 1");
}

TEST(FleetRanking, ShowsAProbeSeenOnlyByOneQuery) {
    auto answers = NoAnswers();
    At(answers, FleetQuery::Errors) = {Series("late:1", 1)};
    const std::vector<FleetProbe> ranked = RankFleet(answers, 3600);
    ASSERT_EQ(ranked.size(), 1U);
    EXPECT_EQ(ranked[0].instance, "late:1");
    EXPECT_TRUE(std::isnan(ranked[0].p99));
}

TEST(FleetOutput, TheTableLinesUpAndTheJsonHasNullForNoQuantile) {
    FleetProbe probe;
    probe.instance = "host-a:9464";
    probe.folder = "/srv/µ";
    probe.device = "nvme0n1";
    probe.p50 = 0.00025;
    probe.p99 = 0.0015;
    probe.p999 = 0.012;
    probe.native = true;
    FleetProbe empty;
    empty.instance = "b:1";
    empty.folder = "/";
    empty.device = "sda";
    const std::string text = FleetText({probe, empty}, "24h");
    EXPECT_NE(
        text.find("The fleet over the last 24h, worst first (2 probes; n: from the native histogram):\n"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("250 µs"), std::string::npos) << text;
    EXPECT_NE(text.find("12 ms n"), std::string::npos) << text;
    // The columns start at the same character on each line, whatever their UTF-8.
    std::vector<std::string> lines;
    for (std::size_t at = 0, next; (next = text.find('\n', at)) != std::string::npos; at = next + 1)
        lines.push_back(text.substr(at, next - at));
    ASSERT_EQ(lines.size(), 4U);
    auto column = [](const std::string& line, const std::string& word) {
        const std::string before = line.substr(0, line.find(word));
        std::size_t characters = 0;
        for (char c : before) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        return characters;
    };
    EXPECT_EQ(column(lines[1], "device"), column(lines[2], "nvme0n1"));
    EXPECT_EQ(column(lines[1], "device"), column(lines[3], "sda"));

    const std::string json = FleetJson({probe, empty}, "24h");
    EXPECT_NE(json.find(R"("p999_seconds":0.012)"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("p50_seconds":null)"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("since":"24h")"), std::string::npos) << json;
}

}  // namespace
}  // namespace zarvel
