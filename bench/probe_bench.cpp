// The probe's figures: what its metrics cost a sample, how fast a scrape of
// ten folders is answered, what --serve-stalls costs a stall and how fast
// /stalls is answered, what publishing the file in progress does to the
// timed interval, the probe's own load on a disk, and how soon it ends after
// SIGINT.
//   probe_bench [FOLDER]   (the test files go to FOLDER, else a new folder in the temporary one)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "app/metrics_server.h"
#include "app/probe_consumer.h"
#include "app/probe_metrics.h"
#include "app/stall_feed.h"
#include "base/clock.h"
#include "engine/files/test_folder.h"
#include "engine/run/cycle_loop.h"
#include "engine/run/run_plan.h"
#include "engine/tally/run_tally.h"
#include "loopback_get.h"
#include "median.h"

extern char** environ;

namespace zarvel {
namespace {

std::string Get(int port) { return LoopbackGet(port, "/metrics"); }

void MetricsPerSample() {
    FolderMetrics metrics({"/srv/probe", "vda", "ext4"});
    RunTally tally;
    ProbeConsumer consumer(metrics);
    std::vector<JudgedSample> samples(4096);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        StampedSample sample;
        sample.seconds =
            static_cast<Sample>(0.0002 + 0.0001 * static_cast<double>(i % 17) + (i % 97 == 0 ? 0.01 : 0));
        sample.stamp.split = {sample.seconds, 0, 0, SplitKind::Full};
        samples[i] = tally.Judge(sample);
    }
    constexpr long long kTakes = 2'000'000;
    std::vector<double> nanoseconds;
    for (int round = 0; round < 9; ++round) {
        const double ms = Milliseconds([&] {
            for (long long n = 0; n < kTakes; ++n) consumer.Take(samples[static_cast<std::size_t>(n) & 4095]);
        });
        nanoseconds.push_back(ms * 1e6 / kTakes);
    }
    std::printf(
        "metrics per sample (ProbeConsumer::Take of a judged sample: histogram, count, sum, last, stall "
        "counted): median %.1f ns, "
        "max of 9 rounds %.1f ns (goal <= 1000 ns)\n",
        Median(nanoseconds), Percentile(nanoseconds, 1.0));
}

void ScrapeOfTenFolders() {
    auto metrics = std::make_shared<ProbeMetrics>("1.0");
    for (int i = 0; i < 10; ++i) {
        FolderMetrics& folder = metrics->AddFolder(
            {"/srv/disk" + std::to_string(i) + "/probe", "sd" + std::string(1, char('a' + i)), "ext4"});
        for (int n = 0; n < 10000; ++n) folder.Observe(0.0001 * (1 + n % 300));
    }
    auto listening = MetricsServer::Listen("127.0.0.1", 0, metrics);
    if (auto* problem = std::get_if<std::string>(&listening)) {
        std::printf("cannot serve: %s\n", problem->c_str());
        return;
    }
    const std::unique_ptr<MetricsServer> server =
        std::move(std::get<std::unique_ptr<MetricsServer>>(listening));
    const int port = server->Port();
    std::vector<double> scrapes, collects;
    std::size_t bytes = 0;
    for (int i = 0; i < 300; ++i) scrapes.push_back(Milliseconds([&] { bytes = Get(port).size(); }));
    for (int i = 0; i < 300; ++i) collects.push_back(Milliseconds([&] { (void)metrics->Collect(); }));
    std::printf(
        "scrape of 10 folders over HTTP on 127.0.0.1 (%zu bytes): median %.3f ms, p99 %.3f ms (goal <= 5 "
        "ms); "
        "Collect alone median %.3f ms\n",
        bytes, Median(scrapes), Percentile(scrapes, 0.99), Median(collects));
}

// A stall with five other writers and two stuck threads, as --serve-stalls
// keeps it.
JudgedSample StallWithOthers(long long number) {
    JudgedSample stall;
    stall.sample.seconds = 0.5f;
    stall.reference = 0.001;
    stall.floor = 0.001;
    stall.sample.stamp.when = std::chrono::system_clock::now();
    stall.sample.stamp.number = number;
    stall.sample.stamp.split = {0.0001f, 0.0f, 0.4999f, SplitKind::Full};
    stall.sample.stamp.reason = SleepReason::Writeback;
    stall.evidence = std::make_shared<const std::string>("vda busy 480 of 500 ms; 7 writes");
    auto others = std::make_shared<OtherWriters>();
    for (int i = 0; i < 5; ++i)
        others->writers.push_back(
            {4242 + i, "writer-" + std::to_string(i), "backup.service", 1u << (28 - i), 0.2});
    others->stuck = {{312, "jbd2/vda1-8", "jbd2_journal_commit_transaction"},
                     {88, "kworker/u16:2", "io_schedule"}};
    others->notRead = 3;
    stall.sample.others = std::move(others);
    return stall;
}

// What --serve-stalls costs the measuring thread a stall (its hand-over to
// the feed under the mutex) and how fast /stalls is answered with 100 stalls.
void StallsPage() {
    auto stalls = std::make_shared<StallFeed>();
    std::vector<JudgedSample> kept;
    for (long long n = 1; n <= 100; ++n) kept.push_back(StallWithOthers(n));
    constexpr long long kAdds = 200'000;
    std::vector<double> nanoseconds;
    for (int round = 0; round < 9; ++round) {
        const double ms = Milliseconds([&] {
            for (long long n = 0; n < kAdds; ++n)
                stalls->Add("/srv/probe", kept[static_cast<std::size_t>(n % 100)]);
        });
        nanoseconds.push_back(ms * 1e6 / kAdds);
    }
    auto metrics = std::make_shared<ProbeMetrics>("1.0");
    metrics->AddFolder({"/srv/probe", "vda", "ext4"});
    auto listening = MetricsServer::Listen("127.0.0.1", 0, metrics, nullptr, stalls);
    if (auto* problem = std::get_if<std::string>(&listening)) {
        std::printf("cannot serve: %s\n", problem->c_str());
        return;
    }
    const std::unique_ptr<MetricsServer> server =
        std::move(std::get<std::unique_ptr<MetricsServer>>(listening));
    std::vector<double> answers, texts;
    std::size_t bytes = 0;
    for (int i = 0; i < 300; ++i)
        answers.push_back(Milliseconds([&] { bytes = LoopbackGet(server->Port(), "/stalls").size(); }));
    for (int i = 0; i < 300; ++i) texts.push_back(Milliseconds([&] { (void)stalls->Text(); }));
    std::printf(
        "--serve-stalls: a stall handed to the feed, median %.1f ns, max of 9 rounds %.1f ns; /stalls of 100 "
        "stalls with 5 writers each over HTTP on 127.0.0.1 (%zu bytes): median %.3f ms, p99 %.3f ms; its "
        "text "
        "alone median %.3f ms\n",
        Median(nanoseconds), Percentile(nanoseconds, 1.0), bytes, Median(answers), Percentile(answers, 0.99),
        Median(texts));
}

// Records each sample's seconds and stops the cycles after `count`.
class CountingHost : public RunObserver {
public:
    CountingHost(CycleLoop& cycles, long long count) : cycles_(cycles), count_(count) {}
    bool DeleteTicked() const override { return true; }
    void PumpEvents(PumpPoint at) override {
        if (at.pump == 4 && at.cycle >= count_) cycles_.Stop();
    }
    std::optional<RunError> Show(const JudgedSample& judged) override {
        seconds.push_back(judged.sample.seconds);
        return std::nullopt;
    }
    std::vector<double> seconds;

private:
    CycleLoop& cycles_;
    long long count_;
};

void PublishingInTheInterval(const std::filesystem::path& folder) {
    TestFolder open;
    if (open.Open(folder)) {
        std::printf("cannot open %s\n", folder.c_str());
        return;
    }
    const FilePlan plan = std::get<FilePlan>(PlanFiles("64"));
    CycleLoop cycles;
    cycles.Prepare(open, plan.writeCount);
    FileInProgress inProgress;
    std::vector<double> with, without;
    for (int round = 0; round < 18; ++round) {
        const bool publish = round % 2 == 0;
        cycles.PublishIn(publish ? &inProgress : nullptr);
        CountingHost host(cycles, 2000);
        (void)cycles.RunCycles(open, nullptr, {plan.writeCount, plan.sizeKilobytes, false, 1, 0}, host, {});
        (publish ? with : without).push_back(Median(host.seconds) * 1e6);
    }
    std::printf(
        "64 kB files in %s, medians of 9 runs of 2000: %.2f us publishing the file in progress, %.2f us "
        "without (difference %+.2f us; the runs' own spread %.2f-%.2f us)\n",
        folder.c_str(), Median(with), Median(without), Median(with) - Median(without),
        Percentile(without, 0.0), Percentile(without, 1.0));
}

long long WrittenBytes(pid_t pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value) {
        if (key == "wchar:") return value;
    }
    return -1;
}

// Starts the probe on `folder` with `extra` options, quiet, on a port of its
// own; its pid and port, or a pid of 0.
std::pair<pid_t, int> StartProbe(const std::filesystem::path& folder, const std::vector<std::string>& extra) {
    const int port = 20000 + ::getpid() % 20000;
    std::vector<std::string> arguments = {ZARVEL_PROGRAM, "--serve", "127.0.0.1:" + std::to_string(port)};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.push_back(folder.string());
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const int spawned = ::posix_spawn(&pid, argv[0], &quiet, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&quiet);
    return {spawned == 0 ? pid : 0, port};
}

// From SIGINT to the probe's end, between its files (one a second) and with
// a scraper's idle connection open: the cleanup and the summary, nothing that waits.
void EndAfterSigint(const std::filesystem::path& folder) {
    std::vector<double> ends;
    for (int round = 0; round < 7; ++round) {
        const std::pair<pid_t, int> started = StartProbe(folder, {"--every", "1", "--size", "64"});
        const pid_t pid = started.first;
        const int port = started.second;
        if (pid == 0) return;
        // Served: the first sample is on the page.
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
        while (Get(port).find("\nzarvel_samples_total{") == std::string::npos && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const int idle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        (void)::connect(idle, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        std::this_thread::sleep_for(std::chrono::milliseconds(300 + 100 * round));
        int status = 0;
        ends.push_back(Milliseconds([&] {
            ::kill(pid, SIGINT);
            ::waitpid(pid, &status, 0);
        }));
        ::close(idle);
    }
    std::printf(
        "the probe's end after SIGINT between files, a scraper's idle connection open: median %.1f ms, max "
        "of "
        "%zu %.1f ms (goal: within the cycle in progress, well under the period of 1 s)\n",
        Median(ends), ends.size(), Percentile(ends, 1.0));
}

void OwnLoad(const std::filesystem::path& folder, const char* every, const char* size) {
    const std::pair<pid_t, int> started = StartProbe(folder, {"--every", every, "--size", size});
    const pid_t pid = started.first;
    const int port = started.second;
    if (pid == 0) return;
    std::this_thread::sleep_for(std::chrono::seconds(1));  // past the start and the warm-up
    const long long start = WrittenBytes(pid);
    const Clock::time_point t0 = Clock::now();
    auto samplesNow = [&] {
        const std::string text = Get(port);
        const std::size_t at = text.find("\nzarvel_samples_total{");
        return at == std::string::npos ? 0.0 : std::stod(text.substr(text.find("} ", at) + 2));
    };
    const double samples0 = samplesNow();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const long long bytes = WrittenBytes(pid) - start;
    const double files = samplesNow() - samples0;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::printf(
        "the probe's own load with --every %s --size %s on one folder, over %.1f s: %.0f bytes/s (%.2f MB/s) "
        "and %.2f files/s written; the nominal %.0f bytes/s and %.2f files/s\n",
        every, size, seconds, bytes / seconds, bytes / seconds / 1e6, files / seconds,
        std::stod(size) * 1024 / std::stod(every), 1 / std::stod(every));
}

}  // namespace
}  // namespace zarvel

int main(int argc, char* argv[]) {
    std::filesystem::path folder;
    if (argc > 1) {
        folder = argv[1];
    } else {
        std::string pattern = (std::filesystem::temp_directory_path() / "zarvel-probe-bench-XXXXXX").string();
        folder = ::mkdtemp(pattern.data());
    }
    zarvel::MetricsPerSample();
    zarvel::ScrapeOfTenFolders();
    zarvel::StallsPage();
    zarvel::PublishingInTheInterval(folder);
    zarvel::OwnLoad(folder, "1", "2000");
    zarvel::OwnLoad(folder, "0.1", "64");
    zarvel::EndAfterSigint(folder);
    if (argc <= 1) std::filesystem::remove_all(folder);
    return 0;
}
