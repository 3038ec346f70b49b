#include "app/probe_metrics.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <future>
#include <limits>
#include <map>
#include <sstream>
#include <thread>
#include <variant>

#include "app/metrics_server.h"
#include "app/probe_keeper.h"
#include "base/decimal_text.h"
#include "engine/run_tally.h"
#include "engine/sleep_reason.h"
#include "loopback_get.h"

namespace zarvel {
namespace {

// GET `path` from 127.0.0.1:`port`; the body, or empty when the answer was not 200.
std::string Get(int port, const std::string& path) {
    const std::string answer = LoopbackGet(port, path);
    const std::size_t body = answer.find("\r\n\r\n");
    if (answer.rfind("HTTP/1.1 200", 0) != 0 && answer.rfind("HTTP/1.0 200", 0) != 0) return {};
    return body == std::string::npos ? std::string() : answer.substr(body + 4);
}

// The text's samples by their name and labels as written: "zarvel_samples_total{...}" -> value.
std::map<std::string, double> SamplesOf(const std::string& text) {
    std::map<std::string, double> samples;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        const std::size_t space = line.rfind(' ');
        if (space == std::string::npos) continue;
        const std::string value = line.substr(space + 1);
        samples[line.substr(0, space)] =
            value == "+Inf" ? std::numeric_limits<double>::infinity() : std::stod(value);
    }
    return samples;
}

// A server of `metrics` on 127.0.0.1, on a port of the system's choosing.
std::unique_ptr<MetricsServer> Serve(std::shared_ptr<const ProbeMetrics> metrics) {
    auto listening = MetricsServer::Listen("127.0.0.1", 0, std::move(metrics));
    if (auto* problem = std::get_if<std::string>(&listening)) {
        ADD_FAILURE() << *problem;
        return nullptr;
    }
    return std::move(std::get<std::unique_ptr<MetricsServer>>(listening));
}

FolderMetrics::Labels Disk() { return {"/srv/probe", "vda", "ext4"}; }
const std::string kDisk = R"(device="vda",folder="/srv/probe",fstype="ext4")";

// The reasons an asleep stall can be given, None left out: the `reason` label's values.
std::vector<SleepReason> GivenReasons() {
    std::vector<SleepReason> reasons;
    for (std::size_t i = 1; i < kSleepReasons; ++i) reasons.push_back(static_cast<SleepReason>(i));
    return reasons;
}

// The key of an asleep series as the text writes it.
std::string AsleepKey(const std::string& labels, SleepReason reason) {
    return "zarvel_stalls_total{" + labels + R"(,cause="asleep",reason=")" + std::string(ReasonId(reason)) +
           "\"}";
}

// Where each sample lands: a bucket holds what is at most its bound.
TEST(FolderMetrics, PutsEachSampleInTheFirstBucketAtOrAboveIt) {
    const std::array<double, FolderMetrics::kBounds>& bounds = FolderMetrics::Bounds();
    EXPECT_DOUBLE_EQ(bounds.front(), 25e-6);
    EXPECT_DOUBLE_EQ(bounds.back(), 25e-6 * (1 << 20));  // 26.2 s
    for (std::size_t i = 1; i < bounds.size(); ++i) EXPECT_DOUBLE_EQ(bounds[i], 2 * bounds[i - 1]);

    struct Case {
        double seconds;
        std::size_t bucket;  // FolderMetrics::kBounds: +Inf's alone
    };
    const Case cases[] = {
        {0.0, 0},
        {1e-9, 0},
        {25e-6, 0},
        {25.000001e-6, 1},
        {50e-6, 1},
        {0.000101, 3},
        {0.0016, 6},
        {1.0, 16},
        {26.2144, 20},
        {26.3, FolderMetrics::kBounds},
        {3600.0, FolderMetrics::kBounds},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        FolderMetrics metrics(Disk());
        metrics.Observe(c.seconds);
        const FolderMetrics::Reading reading = metrics.Read(Clock::now());
        for (std::size_t i = 0; i < reading.cumulative.size(); ++i)
            EXPECT_EQ(reading.cumulative[i], i >= c.bucket ? 1u : 0u) << "bucket " << i;
        EXPECT_EQ(reading.samples, 1u);
        EXPECT_DOUBLE_EQ(reading.sum, c.seconds);
        EXPECT_DOUBLE_EQ(reading.lastSample, c.seconds);
    }
}

// An asleep stall is counted under its reason, and the asleep count is the
// sum of those; a stall of another cause carries no reason, whatever it is given.
TEST(FolderMetrics, CountsAsleepStallsByReasonAndTheAsleepAsTheirSum) {
    struct Count {
        StallCause cause;
        SleepReason reason;
    };
    struct Case {
        const char* what;
        std::vector<Count> counted;
        CauseCounts causes;    // expected, by StallCause
        ReasonCounts reasons;  // expected, by SleepReason
    };
    using C = StallCause;
    using R = SleepReason;
    const Case cases[] = {
        {"nothing", {}, {}, {}},
        {"one of each reason",
         {{C::Asleep, R::Device},
          {C::Asleep, R::Writeback},
          {C::Asleep, R::Journal},
          {C::Asleep, R::Memory},
          {C::Asleep, R::Server},
          {C::Asleep, R::Unexplained}},
         {0, 0, 6, 0, 0, 0},
         {0, 1, 1, 1, 1, 1, 1}},
        {"the same reason twice",
         {{C::Asleep, R::Journal}, {C::Asleep, R::Journal}},
         {0, 0, 2, 0, 0, 0},
         {0, 0, 0, 2, 0, 0, 0}},
        {"asleep without a reason counts as unexplained",
         {{C::Asleep, R::None}, {C::Asleep, R::Unexplained}},
         {0, 0, 2, 0, 0, 0},
         {0, 0, 0, 0, 0, 0, 2}},
        {"other causes keep no reason",
         {{C::Working, R::Device},
          {C::WaitingForCpu, R::None},
          {C::Unexplained, R::Server},
          {C::NotToldApart, R::None},
          {C::NotMeasured, R::Memory},
          {C::Asleep, R::Server}},
         {1, 1, 1, 1, 1, 1},
         {0, 0, 0, 0, 0, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FolderMetrics metrics(Disk());
        for (const Count& count : c.counted) metrics.CountStall(count.cause, count.reason);
        const FolderMetrics::Reading reading = metrics.Read(Clock::now());
        for (std::size_t i = 0; i < kStallCauses; ++i)
            EXPECT_EQ(static_cast<long long>(reading.stalls[i]), c.causes[i])
                << StallCauseWord(StallCause(i));
        for (std::size_t i = 0; i < kSleepReasons; ++i)
            EXPECT_EQ(static_cast<long long>(reading.asleep[i]), c.reasons[i]) << "reason " << i;
        std::uint64_t sum = 0;
        for (std::uint64_t each : reading.asleep) sum += each;
        EXPECT_EQ(sum, reading.stalls[static_cast<std::size_t>(StallCause::Asleep)]);
    }
}

// A run's error counted as zarvel_errors_total's kind: a test file's by its errno, the rest by theirs.
TEST(ProbeErrorKindOf, CountsEachRunErrorUnderItsKind) {
    struct Case {
        RunErrorKind kind;
        int errorNumber;
        const char* word;
    };
    const Case cases[] = {
        {RunErrorKind::TestFile, ENOSPC, "full"},  {RunErrorKind::TestFile, EDQUOT, "full"},
        {RunErrorKind::TestFile, EFBIG, "full"},   {RunErrorKind::TestFile, EROFS, "read_only"},
        {RunErrorKind::TestFile, EIO, "file"},     {RunErrorKind::TestFile, 0, "file"},
        {RunErrorKind::Folder, ENOENT, "folder"},  {RunErrorKind::Folder, ENOSPC, "folder"},
        {RunErrorKind::Lock, EWOULDBLOCK, "lock"}, {RunErrorKind::Lock, EROFS, "lock"},
        {RunErrorKind::Clock, EINVAL, "file"},     {RunErrorKind::Reserve, 0, "full"},
        {RunErrorKind::Log, ENOSPC, "file"},       {RunErrorKind::Setting, 0, "file"},
    };
    for (const Case& c : cases) {
        const RunError error{c.kind, "/srv/probe/x", c.errorNumber, "what failed"};
        EXPECT_EQ(ProbeErrorWord(ProbeErrorKindOf(error)), c.word)
            << "kind " << static_cast<int>(c.kind) << ", errno " << c.errorNumber;
    }
}

// The keeper judges a sample by the median the tally judged it by, as the run's own stalls are counted.
TEST(ProbeKeeper, CountsTheStallsTheTallyCounts) {
    FolderMetrics metrics(Disk());
    RunTally tally;
    ProbeKeeper keeper(metrics);
    const double seconds[] = {0.001, 0.001, 0.001, 0.0011, 0.05, 0.001, 0.0009, 0.2, 0.0095, 0.011};
    for (double each : seconds) {
        StampedSample sample{static_cast<Sample>(each), {}};
        sample.stamp.split = {static_cast<float>(each), 0, 0, SplitKind::Full};
        keeper.Take(tally.Judge(sample));
    }
    const FolderMetrics::Reading reading = metrics.Read(Clock::now());
    EXPECT_EQ(reading.samples, std::size(seconds));
    EXPECT_GT(tally.Stalls().Stalls(), 0);
    for (std::size_t i = 0; i < kStallCauses; ++i) {
        EXPECT_EQ(static_cast<long long>(reading.stalls[i]), tally.Stalls().ByCause()[i])
            << StallCauseWord(static_cast<StallCause>(i));
    }
}

// Asleep stalls, each with evidence that one rule gives its reason: the keeper
// counts each under the reason the tally gave it, as the JSON's stall_reasons
// are counted.
TEST(ProbeKeeper, CountsTheAsleepStallsUnderTheReasonsTheTallyGave) {
    EvidenceDelta idle;  // a disk read, idle
    idle.disks[0] = {"vda", 0, 0, 0, 0, 0, 0, true};
    idle.diskCount = 1;
    idle.memoryPressureSeconds = 0;
    idle.dirty = DirtyPages{0, 0, 1000, 500};
    EvidenceDelta busy = idle;
    busy.disks[0].busyMs = 200;
    busy.disks[0].writes = 3;
    EvidenceDelta dirty = idle;
    dirty.dirty = DirtyPages{2000, 100, 1000, 500};
    EvidenceDelta committed = idle;
    committed.journalCommits = 1;
    EvidenceDelta pressed = idle;
    pressed.memoryPressureSeconds = 0.15;
    EvidenceDelta served = idle;
    served.diskCount = 0;
    served.servedBy = "fuse";
    struct Case {
        const EvidenceDelta* evidence;  // nullptr: none read
        SleepReason reason;             // what the rule gives, to be sure that each is met
    };
    const Case cases[] = {
        {&busy, SleepReason::Device},        {&dirty, SleepReason::Writeback},
        {&committed, SleepReason::Journal},  {&pressed, SleepReason::Memory},
        {&served, SleepReason::Server},      {&idle, SleepReason::Unexplained},
        {nullptr, SleepReason::Unexplained}, {&served, SleepReason::Server},
    };

    FolderMetrics metrics(Disk());
    RunTally tally;
    ProbeKeeper keeper(metrics);
    auto take = [&](double seconds, double asleep, const EvidenceDelta* evidence) {
        StampedSample sample{static_cast<Sample>(seconds), {}};
        sample.stamp.split = {static_cast<float>(seconds - asleep), 0, static_cast<float>(asleep),
                              SplitKind::Full};
        JudgedSample judged = tally.Judge(sample, evidence);
        keeper.Take(judged);
        return judged;
    };
    for (int i = 0; i < 20; ++i) (void)take(0.001, 0.0002, &idle);
    for (const Case& c : cases) {
        const JudgedSample judged = take(0.3, 0.29, c.evidence);
        ASSERT_TRUE(judged.IsStall());
        ASSERT_EQ(CauseOf(judged), StallCause::Asleep);
        EXPECT_EQ(judged.sample.stamp.reason, c.reason) << judged.Evidence();
        (void)take(0.001, 0.0002, &idle);
    }
    (void)take(0.3, 0.0, &busy);  // a working stall: no reason

    const FolderMetrics::Reading reading = metrics.Read(Clock::now());
    const ReasonCounts& given = tally.Stalls().ByReason();
    for (std::size_t i = 0; i < kSleepReasons; ++i)
        EXPECT_EQ(static_cast<long long>(reading.asleep[i]), given[i]) << "reason " << i;
    for (SleepReason reason : GivenReasons()) EXPECT_GT(given[static_cast<std::size_t>(reason)], 0);
    for (std::size_t i = 0; i < kStallCauses; ++i)
        EXPECT_EQ(static_cast<long long>(reading.stalls[i]), tally.Stalls().ByCause()[i]) << i;
    EXPECT_EQ(static_cast<long long>(reading.stalls[static_cast<std::size_t>(StallCause::Asleep)]),
              static_cast<long long>(std::size(cases)));
}

// /metrics as Prometheus reads it, over HTTP from the server on a port of the system's choosing.
TEST(ProbeMetrics, ServesEveryFolderInBaseUnitsWithBoundedLabels) {
    auto metrics = std::make_shared<ProbeMetrics>("9.8.7");
    FolderMetrics& disk = metrics->AddFolder(Disk());
    FolderMetrics& odd = metrics->AddFolder({"/srv/a \"quoted\" \\ name", "server:/export", "nfs4"});
    for (double seconds : {0.0001, 0.0003, 0.0003, 2.0}) disk.Observe(seconds);
    disk.CountStall(StallCause::Asleep, SleepReason::Device);
    disk.CountStall(StallCause::Asleep, SleepReason::Device);
    disk.CountStall(StallCause::Asleep, SleepReason::Server);
    disk.CountStall(StallCause::Working);
    disk.CountSlowDelete();
    odd.CountError(ProbeErrorKind::Full);
    odd.CountError(ProbeErrorKind::Folder);
    odd.CountError(ProbeErrorKind::Full);
    const Clock::time_point started = Clock::now() - std::chrono::seconds(3);
    disk.InProgress().Start(started);

    const std::unique_ptr<MetricsServer> server = Serve(metrics);
    ASSERT_TRUE(server);
    ASSERT_GT(server->Port(), 0);
    const std::string text = Get(server->Port(), "/metrics");
    const double inProgressBound = std::chrono::duration<double>(Clock::now() - started).count();
    ASSERT_FALSE(text.empty());
    const std::map<std::string, double> samples = SamplesOf(text);
    auto at = [&](const std::string& key) {
        auto found = samples.find(key);
        EXPECT_NE(found, samples.end()) << key << " is not in:\n" << text;
        return found == samples.end() ? std::numeric_limits<double>::quiet_NaN() : found->second;
    };

    EXPECT_NE(text.find("# TYPE zarvel_file_write_duration_seconds histogram"), std::string::npos);
    EXPECT_NE(text.find("# TYPE zarvel_samples_total counter"), std::string::npos);
    EXPECT_NE(text.find("# TYPE zarvel_file_in_progress_seconds gauge"), std::string::npos);
    const std::string bucket = "zarvel_file_write_duration_seconds_bucket{" + kDisk;
    EXPECT_EQ(at(bucket + ",le=\"2.5e-05\"}"), 0);
    EXPECT_EQ(at(bucket + ",le=\"0.0001\"}"), 1);
    EXPECT_EQ(at(bucket + ",le=\"0.0004\"}"), 3);
    EXPECT_EQ(at(bucket + ",le=\"1.6384\"}"), 3);
    EXPECT_EQ(at(bucket + ",le=\"3.2768\"}"), 4);
    EXPECT_EQ(at(bucket + ",le=\"+Inf\"}"), 4);
    EXPECT_EQ(at("zarvel_file_write_duration_seconds_count{" + kDisk + "}"), 4);
    EXPECT_NEAR(at("zarvel_file_write_duration_seconds_sum{" + kDisk + "}"), 2.0007, 1e-12);
    EXPECT_EQ(at("zarvel_samples_total{" + kDisk + "}"), 4);
    // The asleep stalls in one series a reason, each reason there from the
    // start; the other causes in one series each, with no reason.
    EXPECT_EQ(samples.count("zarvel_stalls_total{" + kDisk + ",cause=\"asleep\"}"), 0u);
    EXPECT_EQ(at("zarvel_stalls_total{" + kDisk + ",cause=\"working\"}"), 1);
    for (const char* cause : {"waiting_for_cpu", "unexplained", "not_told_apart", "not_measured"})
        EXPECT_EQ(at("zarvel_stalls_total{" + kDisk + ",cause=\"" + cause + "\"}"), 0) << cause;
    double asleep = 0;
    for (SleepReason reason : GivenReasons()) {
        const double expected = reason == SleepReason::Device ? 2 : reason == SleepReason::Server ? 1 : 0;
        EXPECT_EQ(at(AsleepKey(kDisk, reason)), expected) << ReasonId(reason);
        asleep += at(AsleepKey(kDisk, reason));
    }
    EXPECT_EQ(asleep, 3);
    EXPECT_EQ(text.find("reason=\"\""), std::string::npos) << text;
    EXPECT_EQ(at("zarvel_slow_deletes_total{" + kDisk + "}"), 1);
    EXPECT_EQ(at("zarvel_last_sample_seconds{" + kDisk + "}"), 2.0);
    EXPECT_GE(at("zarvel_file_in_progress_seconds{" + kDisk + "}"), 3.0);
    EXPECT_LE(at("zarvel_file_in_progress_seconds{" + kDisk + "}"), inProgressBound);

    // A name with quotes and a backslash comes out escaped, as the format wants.
    const std::string oddLabels =
        R"(device="server:/export",folder="/srv/a \"quoted\" \\ name",fstype="nfs4")";
    EXPECT_EQ(at("zarvel_errors_total{" + oddLabels + ",kind=\"full\"}"), 2);
    EXPECT_EQ(at("zarvel_errors_total{" + oddLabels + ",kind=\"folder\"}"), 1);
    for (const char* kind : {"lock", "read_only", "file"})
        EXPECT_EQ(at("zarvel_errors_total{" + oddLabels + ",kind=\"" + kind + "\"}"), 0) << kind;
    EXPECT_EQ(at("zarvel_file_in_progress_seconds{" + oddLabels + "}"), 0);
    for (SleepReason reason : GivenReasons())
        EXPECT_EQ(at(AsleepKey(oddLabels, reason)), 0) << ReasonId(reason);
    EXPECT_EQ(at("zarvel_file_write_duration_seconds_count{" + oddLabels + "}"), 0);
    EXPECT_EQ(at("zarvel_build_info{version=\"9.8.7\"}"), 1);

    // Only the bounded labels: no label but these on any of ours.
    for (const auto& [key, value] : samples) {
        if (!key.starts_with("zarvel_")) continue;
        std::string rest = key.substr(key.find('{') + 1);
        std::size_t from = 0;
        while (from < rest.size()) {
            const std::size_t equals = rest.find('=', from);
            const std::string name = rest.substr(from, equals - from);
            EXPECT_TRUE(name == "folder" || name == "device" || name == "fstype" || name == "cause" ||
                        name == "reason" || name == "kind" || name == "le" || name == "version")
                << name << " in " << key;
            // Past the quoted value, its escapes included.
            std::size_t at = equals + 2;
            while (at < rest.size() && rest[at] != '"') at += rest[at] == '\\' ? 2 : 1;
            from = at + 2;
        }
    }

    // `reason` on the asleep series of zarvel_stalls_total and nowhere else.
    for (const auto& [key, value] : samples) {
        const bool asleep =
            key.starts_with("zarvel_stalls_total{") && key.find(R"(cause="asleep")") != std::string::npos;
        EXPECT_EQ(key.find("reason=") != std::string::npos, asleep) << key;
    }

    disk.InProgress().End();
    EXPECT_EQ(SamplesOf(Get(server->Port(), "/metrics"))["zarvel_file_in_progress_seconds{" + kDisk + "}"],
              0);
}

// Scrapes while the cycles' side writes as fast as it can: each one whole, and none going back.
TEST(ProbeMetrics, ScrapesDuringSamplesAreWholeAndNeverGoBack) {
    auto metrics = std::make_shared<ProbeMetrics>("1");
    FolderMetrics& disk = metrics->AddFolder(Disk());
    const std::unique_ptr<MetricsServer> server = Serve(metrics);
    ASSERT_TRUE(server);
    const int port = server->Port();

    std::atomic<bool> stop{false};
    std::thread cycles([&] {
        for (long long n = 0; !stop.load(std::memory_order_relaxed); ++n) {
            disk.InProgress().Start(Clock::now());
            disk.Observe(static_cast<double>(n % 1000) * 1e-5);
            disk.InProgress().End();
            if (n % 7 == 0)
                disk.CountStall(StallCause::Asleep,
                                static_cast<SleepReason>(1 + (n / 7) % (kSleepReasons - 1)));
        }
    });
    // The scrapes begin once every reason has been counted: a scrape is
    // quicker than a busy machine's first turn for the cycles' thread.
    const std::uint64_t counted = 7 * kSleepReasons;
    while (disk.Read(Clock::now()).samples < counted) std::this_thread::yield();
    double lastCount = 0;
    std::map<SleepReason, double> lastAsleep;
    for (int scrape = 0; scrape < 30; ++scrape) {
        std::map<std::string, double> samples = SamplesOf(Get(port, "/metrics"));
        const std::string bucket = "zarvel_file_write_duration_seconds_bucket{" + kDisk + ",le=\"";
        double previous = 0;
        for (double bound : FolderMetrics::Bounds()) {
            std::ostringstream text;
            text << bound;
            const double cumulative = samples[bucket + text.str() + "\"}"];
            EXPECT_GE(cumulative, previous) << bound;
            previous = cumulative;
        }
        const double count = samples["zarvel_file_write_duration_seconds_count{" + kDisk + "}"];
        EXPECT_EQ(samples[bucket + "+Inf\"}"], count);
        EXPECT_GE(count, previous);
        EXPECT_GE(count, lastCount);
        EXPECT_LE(samples["zarvel_samples_total{" + kDisk + "}"], count);
        lastCount = count;
        for (SleepReason reason : GivenReasons()) {
            const auto found = samples.find(AsleepKey(kDisk, reason));
            ASSERT_NE(found, samples.end()) << ReasonId(reason);
            EXPECT_GE(found->second, lastAsleep[reason]) << ReasonId(reason);
            lastAsleep[reason] = found->second;
        }
    }
    stop = true;
    cycles.join();
    EXPECT_GT(lastCount, 0);
    for (SleepReason reason : GivenReasons()) EXPECT_GT(lastAsleep[reason], 0) << ReasonId(reason);
}

// A socket connected to 127.0.0.1:`port`, or -1.
int Connected(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends `request` as it is and reads the answer until the server closes.
std::string Exchange(int port, const std::string& request) {
    const int fd = Connected(port);
    if (fd < 0) return {};
    std::string answer;
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buffer[65536];
        ssize_t got;
        while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
            answer.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return answer;
}

// The page holds Zarvel's series alone: every family, every sample and every
// comment is named zarvel_…, none the exporter's own (exposer_scrapes_total,
// a summary in microseconds), before the first scrape and after many.
TEST(MetricsServer, ServesZarvelsSeriesAlone) {
    auto metrics = std::make_shared<ProbeMetrics>("1");
    metrics->AddFolder(Disk()).Observe(0.001);
    const std::unique_ptr<MetricsServer> server = Serve(metrics);
    ASSERT_TRUE(server);
    for (int scrape = 0; scrape < 3; ++scrape) {
        const std::string text = Get(server->Port(), "/metrics");
        ASSERT_NE(text.find("zarvel_samples_total{"), std::string::npos) << text;
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.empty()) continue;
            const std::string name =
                line.starts_with("# HELP ") || line.starts_with("# TYPE ") ? line.substr(7) : line;
            EXPECT_TRUE(name.starts_with("zarvel_")) << line;
            EXPECT_EQ(line.find("Nan"), std::string::npos) << line;
        }
    }
}

// A gauge publishes the double that the sample's shortest text reads back
// to, as the JSON writes it: 0.000954326, not the single-precision
// 0.0009543260093778372. The help says what the value is: how long.
TEST(MetricsServer, PublishesTheLastSampleAsItsShortestText) {
    const float cases[] = {0.000954326F, 0.0123F, 1.0F, 2.5e-05F, 0.1F, 26.2144F, 1e-07F};
    for (const float seconds : cases) {
        SCOPED_TRACE(SampleText(seconds));
        auto metrics = std::make_shared<ProbeMetrics>("1");
        FolderMetrics& folder = metrics->AddFolder(Disk());
        ProbeKeeper keeper(folder);
        RunTally tally;
        StampedSample sample{seconds, {}};
        keeper.Take(tally.Judge(sample));
        const std::unique_ptr<MetricsServer> server = Serve(metrics);
        ASSERT_TRUE(server);
        const std::string text = Get(server->Port(), "/metrics");
        const std::string key = "zarvel_last_sample_seconds{" + kDisk + "} ";
        const std::size_t at = text.find(key);
        ASSERT_NE(at, std::string::npos) << text;
        const std::string written = text.substr(at + key.size(), text.find('\n', at) - at - key.size());
        EXPECT_EQ(written, SampleText(seconds));
        EXPECT_NE(text.find("# HELP zarvel_last_sample_seconds How long the last test file took"),
                  std::string::npos);
    }
}

// What each request is answered: the page for GET and HEAD of /metrics (a
// query left aside), a refusal that says what is answered for the rest, and
// every answer closes its connection.
TEST(MetricsServer, AnswersEachRequestAsHttpWants) {
    auto metrics = std::make_shared<ProbeMetrics>("1");
    metrics->AddFolder(Disk());
    const std::unique_ptr<MetricsServer> server = Serve(metrics);
    ASSERT_TRUE(server);
    struct Case {
        std::string request;
        const char* status;
        bool page;  // the metrics in the body
        bool body;  // any body at all
    };
    const Case cases[] = {
        {"GET /metrics HTTP/1.1\r\nHost: x\r\nAccept-Encoding: gzip\r\n\r\n", "HTTP/1.1 200 OK", true, true},
        {"GET /metrics HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK", true, true},
        {"GET /metrics?name[]=zarvel_samples_total HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", true, true},
        {"HEAD /metrics HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", false, false},
        {"GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", false, true},
        {"GET /metricsx HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", false, true},
        {"POST /metrics HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 405 Method Not Allowed", false,
         true},
        {"hello\r\n\r\n", "HTTP/1.1 400 Bad Request", false, true},
        {"GET /metrics HTTP/1.1\r\nX: " + std::string(MetricsServer::kRequestBytes, 'x') + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request.substr(0, 60));
        const std::string answer = Exchange(server->Port(), c.request);
        ASSERT_TRUE(answer.starts_with(std::string(c.status) + "\r\n")) << answer.substr(0, 200);
        const std::size_t end = answer.find("\r\n\r\n");
        ASSERT_NE(end, std::string::npos);
        const std::string headers = answer.substr(0, end);
        const std::string body = answer.substr(end + 4);
        EXPECT_NE(headers.find("\r\nConnection: close"), std::string::npos) << headers;
        EXPECT_EQ(body.find("zarvel_samples_total{") != std::string::npos, c.page) << body;
        EXPECT_EQ(!body.empty(), c.body) << body;
        if (c.page) {
            EXPECT_NE(headers.find("\r\nContent-Type: text/plain; version=0.0.4"), std::string::npos);
            EXPECT_NE(headers.find("\r\nContent-Length: " + DecimalText(static_cast<long long>(body.size()))),
                      std::string::npos)
                << headers;
        }
    }
    // HEAD says the length that GET sends.
    const std::string head = Exchange(server->Port(), "HEAD /metrics HTTP/1.1\r\n\r\n");
    const std::string get = Get(server->Port(), "/metrics");
    EXPECT_NE(head.find("Content-Length: " + DecimalText(static_cast<long long>(get.size()))),
              std::string::npos)
        << head;
}

// Clients that send nothing, or half a request, neither keep the others
// waiting nor the server from stopping: a scrape is answered beside them, and
// the server ends at once with them still connected.
TEST(MetricsServer, NeitherWaitsForASilentClientNorStopsForOne) {
    auto metrics = std::make_shared<ProbeMetrics>("1");
    metrics->AddFolder(Disk());
    std::unique_ptr<MetricsServer> server = Serve(metrics);
    ASSERT_TRUE(server);
    const int silent = Connected(server->Port());
    const int half = Connected(server->Port());
    ASSERT_GE(silent, 0);
    ASSERT_GE(half, 0);
    ASSERT_GT(::send(half, "GET /metr", 9, MSG_NOSIGNAL), 0);
    EXPECT_NE(Get(server->Port(), "/metrics").find("zarvel_samples_total{"), std::string::npos);

    // Stopped on another thread, so that a server that waited for them would
    // fail here rather than hang the test.
    std::future<void> stopped = std::async(std::launch::async, [&server] { server.reset(); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // Both connections were closed by the server: each read ends.
    char byte;
    EXPECT_EQ(::recv(silent, &byte, 1, 0), 0);
    EXPECT_EQ(::recv(half, &byte, 1, 0), 0);
    ::close(silent);
    ::close(half);
}

// A port that cannot be had is said as the system says it, nothing started.
TEST(MetricsServer, SaysWhyItCannotListen) {
    const int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(taken, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(taken, 1), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int port = ntohs(address.sin_port);
    struct Case {
        std::string address;
        int port;
        std::string said;  // the start of what is said
    };
    const Case cases[] = {
        {"127.0.0.1", port, "the port is in use ("},
        {"192.0.2.1", 0, "the address is not one of this machine's ("},
        {"localhost", 0, "it is not an IPv4 address."},
        {"::zz", 0, "it is not an IPv6 address."},
    };
    for (const Case& c : cases) {
        auto listening = MetricsServer::Listen(c.address, c.port, std::make_shared<ProbeMetrics>("1"));
        const std::string* problem = std::get_if<std::string>(&listening);
        ASSERT_NE(problem, nullptr) << c.address;
        EXPECT_TRUE(problem->starts_with(c.said)) << c.address << ": " << *problem;
    }
    ::close(taken);
}

}  // namespace
}  // namespace zarvel
