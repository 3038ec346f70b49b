// The probe's figures: what its metrics cost a sample, how fast a scrape of
// ten folders is answered, what publishing the file in progress does to the
// timed interval, and the probe's own load on a disk.
//   probe_bench [FOLDER]   (the test files go to FOLDER, else a new folder in the temporary one)
#include <prometheus/exposer.h>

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
#include <vector>

#include "app/probe_keeper.h"
#include "app/probe_metrics.h"
#include "base/clock.h"
#include "engine/cycle_loop.h"
#include "engine/run_plan.h"
#include "engine/run_tally.h"
#include "engine/test_folder.h"
#include "loopback_get.h"
#include "median.h"

extern char** environ;

namespace zarvel {
namespace {

std::string Get(int port) { return LoopbackGet(port, "/metrics"); }

void MetricsPerSample() {
    FolderMetrics metrics({"/srv/probe", "vda", "ext4"});
    RunTally tally;
    ProbeKeeper keeper(metrics);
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
            for (long long n = 0; n < kTakes; ++n) keeper.Take(samples[static_cast<std::size_t>(n) & 4095]);
        });
        nanoseconds.push_back(ms * 1e6 / kTakes);
    }
    std::printf(
        "metrics per sample (ProbeKeeper::Take of a judged sample: histogram, count, sum, last, stall "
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
    prometheus::Exposer exposer("127.0.0.1:0", 2);
    exposer.RegisterCollectable(metrics);
    const int port = exposer.GetListeningPorts().front();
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

void OwnLoad(const std::filesystem::path& folder, const char* every, const char* size) {
    std::string port = std::to_string(20000 + ::getpid() % 20000);
    std::vector<std::string> arguments = {ZARVEL_PROGRAM, "--serve", "127.0.0.1:" + port, "--every", every,
                                          "--size",       size,      folder.string()};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const int spawned = ::posix_spawn(&pid, argv[0], &quiet, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0) return;
    std::this_thread::sleep_for(std::chrono::seconds(1));  // past the start and the warm-up
    const long long start = WrittenBytes(pid);
    const Clock::time_point t0 = Clock::now();
    auto samplesNow = [&] {
        const std::string text = Get(std::stoi(port));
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
    zarvel::PublishingInTheInterval(folder);
    zarvel::OwnLoad(folder, "1", "2000");
    zarvel::OwnLoad(folder, "0.1", "64");
    if (argc <= 1) std::filesystem::remove_all(folder);
    return 0;
}
