#include "app/stall_feed.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <variant>

#include "app/metrics_server.h"
#include "app/probe_consumer.h"
#include "app/probe_metrics.h"
#include "loopback_get.h"
#include "zone_for_test.h"

namespace zarvel {
namespace {

using nlohmann::json;

// The status line and the body of GET `path`.
struct Got {
    std::string status, body;
};
Got GetFrom(int port, const std::string& path) {
    const std::string answer = LoopbackGet(port, path);
    const std::size_t line = answer.find("\r\n");
    const std::size_t body = answer.find("\r\n\r\n");
    return {answer.substr(0, line), body == std::string::npos ? std::string() : answer.substr(body + 4)};
}

std::unique_ptr<MetricsServer> Serve(std::shared_ptr<const ProbeMetrics> metrics,
                                     std::shared_ptr<const StallFeed> stalls) {
    auto listening = MetricsServer::Listen("127.0.0.1", 0, std::move(metrics), nullptr, std::move(stalls));
    if (auto* problem = std::get_if<std::string>(&listening)) {
        ADD_FAILURE() << *problem;
        return nullptr;
    }
    return std::move(std::get<std::unique_ptr<MetricsServer>>(listening));
}

// An asleep stall of `seconds` against a reference of 1 ms, taken at
// 2026-12-16T13:03:29 UTC plus `number` seconds.
JudgedSample Stall(long long number, float seconds = 0.5f) {
    JudgedSample judged;
    judged.sample.seconds = seconds;
    judged.reference = 0.001;
    judged.floor = 0.001;
    SampleStamp& stamp = judged.sample.stamp;
    stamp.when = std::chrono::system_clock::time_point(std::chrono::seconds(1797426209 + number));
    stamp.run = 1;
    stamp.number = number;
    stamp.split = {0.0001f, 0.0f, seconds - 0.0001f, SplitKind::Full};
    stamp.reason = SleepReason::Writeback;
    judged.evidence = std::make_shared<const std::string>("vda busy 480 of 500 ms; 7 writes");
    return judged;
}

std::shared_ptr<const OtherWriters> Backup() {
    auto others = std::make_shared<OtherWriters>();
    others->from = std::chrono::system_clock::time_point(std::chrono::seconds(1797426207));
    others->to = std::chrono::system_clock::time_point(std::chrono::milliseconds(1797426209500));
    others->writers = {{4242, "nightly-backup", "backup.service", 503316480, 0.93},
                       {977, "rsync", "", 20971520, 0.04}};
    others->stuck = {{312, "jbd2/vda1-8", "jbd2_journal_commit_transaction"}};
    others->notRead = 3;
    return others;
}

TEST(StallFeed, ServesTheLastStallsWithWhoElseWasWriting) {
    ZoneForTest zone("UTC0");
    auto metrics = std::make_shared<ProbeMetrics>("1");
    FolderMetrics& disk = metrics->AddFolder({"/srv/probe", "vda", "ext4"});
    auto stalls = std::make_shared<StallFeed>();
    ProbeConsumer consumer(disk, stalls.get(), "/srv/probe");
    JudgedSample first = Stall(1);
    first.sample.others = Backup();
    consumer.Take(first);
    JudgedSample quick = Stall(2, 0.0005f);  // no stall: 0.5 ms against 1 ms
    consumer.Take(quick);
    JudgedSample second = Stall(3, 0.25f);
    second.sample.stamp.reason = SleepReason::None;
    second.sample.stamp.split = {0.25f, 0.0f, 0.0f, SplitKind::Full};  // working, not asleep
    consumer.Take(second);

    std::unique_ptr<MetricsServer> server = Serve(metrics, stalls);
    ASSERT_TRUE(server);
    const Got got = GetFrom(server->Port(), "/stalls");
    ASSERT_EQ(got.status, "HTTP/1.1 200 OK") << got.body;
    const json answer = json::parse(got.body);
    ASSERT_EQ(answer["stalls"].size(), 2u) << got.body;
    EXPECT_EQ(answer["kept"], 100);
    const json& one = answer["stalls"][0];
    EXPECT_EQ(one["folder"], "/srv/probe");
    EXPECT_EQ(one["time"], "2026-12-16T13:03:30.000+00:00");
    EXPECT_EQ(one["seconds"], 0.5);
    EXPECT_EQ(one["cause"], "asleep");
    EXPECT_EQ(one["reason"], "writeback");
    EXPECT_EQ(one["evidence"], "vda busy 480 of 500 ms; 7 writes");
    const json& others = one["others"];
    EXPECT_EQ(others["from"], "2026-12-16T13:03:27.000+00:00");
    EXPECT_EQ(others["to"], "2026-12-16T13:03:29.500+00:00");
    ASSERT_EQ(others["writers"].size(), 2u);
    EXPECT_EQ(others["writers"][0],
              json::parse(R"({"pid":4242,"command":"nightly-backup","unit":"backup.service",)"
                          R"("write_bytes":503316480,"share":0.93})"));
    EXPECT_EQ(others["writers"][1]["unit"], nullptr);
    EXPECT_EQ(others["stuck"], json::parse(R"([{"pid":312,"command":"jbd2/vda1-8",)"
                                           R"("wchan":"jbd2_journal_commit_transaction"}])"));
    EXPECT_EQ(others["not_read"], 3);
    EXPECT_EQ(others["source"], "proc");
    // A stall that is not asleep has no reason; one without others says so.
    const json& working = answer["stalls"][1];
    EXPECT_EQ(working["cause"], "working");
    EXPECT_EQ(working["reason"], nullptr);
    EXPECT_EQ(working["evidence"], nullptr);
    EXPECT_EQ(working["others"], nullptr);

    // The metrics count the stalls as they did, with no label for who wrote.
    const Got scraped = GetFrom(server->Port(), "/metrics");
    ASSERT_EQ(scraped.status, "HTTP/1.1 200 OK");
    EXPECT_EQ(scraped.body.find("nightly-backup"), std::string::npos);
    EXPECT_EQ(scraped.body.find("command="), std::string::npos);
    EXPECT_NE(scraped.body.find(R"(zarvel_stalls_total{device="vda",folder="/srv/probe",fstype="ext4",)"
                                R"(cause="asleep",reason="writeback"} 1)"),
              std::string::npos)
        << scraped.body;
}

// Without --serve-stalls nothing of the stalls is served: they name other
// users' processes.
TEST(StallFeed, WithoutItStallsIsNotFound) {
    auto metrics = std::make_shared<ProbeMetrics>("1");
    std::unique_ptr<MetricsServer> server = Serve(metrics, nullptr);
    ASSERT_TRUE(server);
    const Got got = GetFrom(server->Port(), "/stalls");
    EXPECT_EQ(got.status, "HTTP/1.1 404 Not Found");
    EXPECT_NE(got.body.find("--serve-stalls"), std::string::npos) << got.body;
    EXPECT_EQ(GetFrom(server->Port(), "/metrics").status, "HTTP/1.1 200 OK");
    EXPECT_EQ(GetFrom(server->Port(), "/stalls/").status, "HTTP/1.1 404 Not Found");
}

TEST(StallFeed, KeepsTheLastHundredTheOldestFirst) {
    ZoneForTest zone("UTC0");
    StallFeed stalls;
    for (long long number = 1; number <= 130; ++number) stalls.Add("/srv/probe", Stall(number));
    const json answer = json::parse(stalls.Text());
    ASSERT_EQ(answer["stalls"].size(), StallFeed::kKept);
    EXPECT_EQ(answer["stalls"].front()["time"], "2026-12-16T13:04:00.000+00:00");  // the 31st
    EXPECT_EQ(answer["stalls"].back()["time"], "2026-12-16T13:05:39.000+00:00");   // the 130th
}

// The measuring thread adds while the server's thread answers: every answer
// is whole JSON of at most a hundred stalls, in the order taken.
TEST(StallFeed, AnswersWholeWhileStallsAreAdded) {
    auto metrics = std::make_shared<ProbeMetrics>("1");
    auto stalls = std::make_shared<StallFeed>();
    std::unique_ptr<MetricsServer> server = Serve(metrics, stalls);
    ASSERT_TRUE(server);
    std::atomic<bool> done{false};
    std::atomic<int> answers{0};
    std::thread reader([&] {
        while (!done.load() || answers.load() == 0) {
            const Got got = GetFrom(server->Port(), "/stalls");
            const json answer = json::parse(got.body, nullptr, false);
            EXPECT_FALSE(answer.is_discarded()) << got.body;
            if (answer.is_discarded()) return;
            EXPECT_LE(answer["stalls"].size(), StallFeed::kKept);
            std::string before;
            for (const json& stall : answer["stalls"]) {
                EXPECT_LT(before, stall["time"].get<std::string>());
                before = stall["time"].get<std::string>();
            }
            ++answers;
        }
    });
    for (long long number = 1; number <= 2000; ++number) {
        JudgedSample stall = Stall(number);
        if (number % 2 == 0) stall.sample.others = Backup();
        stalls->Add("/srv/probe", stall);
    }
    done = true;
    reader.join();
    EXPECT_GT(answers.load(), 0);
}

}  // namespace
}  // namespace zarvel
