// What the recorder of the machine's writers costs, beside 500 idle
// processes of our own (children that sleep until we end them):
//   - the CPU of one full and one light reading, from the calling thread's own clock, µs;
//   - its thread as it runs, once a second and ten times a second (a file in
//     progress past the threshold), as a share of one core against the goals
//     of 0.2 % and 2 %, from the process's CPU time while the main thread sleeps;
//   - the ring's bytes after a full window at ten readings a second, which is
//     what a run of any length holds (24 h the same), against 16 MB.
//   writers_bench [processes]   (default: 500)
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "engine/file_in_progress.h"
#include "engine/machine/writer_recorder.h"
#include "median.h"

namespace {

using namespace zarvel;

double ThreadCpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double ProcessCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The recorder's thread for `wall` with the file in progress past the
// threshold (fast) or not: its CPU over the wall time, % of one core.
double ThreadShare(bool fast, std::chrono::seconds wall) {
    WriterRecorder recorder;
    FileInProgress inProgress;
    if (fast) {
        inProgress.Start(Clock::now());
        recorder.SetThreshold(1e-6);
    }
    const double cpu0 = ProcessCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    recorder.Start(&inProgress);
    std::this_thread::sleep_for(wall);
    recorder.Stop();
    const double cpu = ProcessCpuSeconds() - cpu0;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("  %-22s %5zu readings in %.1f s, %.3f %% of one core\n",
                fast ? "ten a second:" : "once a second:", recorder.Readings(), seconds,
                100.0 * cpu / seconds);
    return 100.0 * cpu / seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const int processes = argc > 1 ? std::atoi(argv[1]) : 500;
    std::vector<pid_t> children;
    for (int i = 0; i < processes; ++i) {
        const pid_t child = ::fork();
        if (child == 0) {
            ::pause();
            ::_exit(0);
        }
        if (child > 0) children.push_back(child);
    }
    std::printf("writers_bench: %zu idle processes of ours beside the machine's\n", children.size());

    WriterRecorder recorder;
    const auto start = std::chrono::system_clock::now();
    std::vector<double> full;
    std::vector<double> light;
    for (int i = 0; i < 60; ++i) {
        const bool isFull = i % 2 == 0;
        const double c0 = ThreadCpuSeconds();
        recorder.ReadNow(start + std::chrono::milliseconds(100 * i), isFull);
        (isFull ? full : light).push_back((ThreadCpuSeconds() - c0) * 1e6);
    }
    const double perFull = Median(full);
    const double perLight = Median(light);
    std::printf(
        "one full reading: %.0f µs of CPU, one light reading %.0f µs (medians of 30), %lld processes "
        "looked at\n",
        perFull, perLight, recorder.ProcessesSeen());
    // Once a second: one full in kFullEvery, the rest light; ten a second: all full.
    const double slowMix =
        (perFull + (WriterRecorder::kFullEvery - 1) * perLight) / WriterRecorder::kFullEvery;
    std::printf("  so once a second %.3f %% of one core (goal 0.2 %%), ten a second %.3f %% (goal 2 %%)\n",
                slowMix * 1e-4, perFull * 1e-3);

    std::printf("the recorder's thread as it runs:\n");
    const double slow = ThreadShare(false, std::chrono::seconds(10));
    const double fast = ThreadShare(true, std::chrono::seconds(5));
    std::printf("  goals: %s at once a second, %s at ten a second\n", slow <= 0.2 ? "met" : "NOT met",
                fast <= 2.0 ? "met" : "NOT met");

    for (int i = 50; i < 400; ++i) recorder.ReadNow(start + std::chrono::milliseconds(100 * i));
    std::printf(
        "the ring after a full window at ten a second: %zu readings, %.2f MB (goal: under 16 MB for "
        "24 h; it holds 30 s whatever the length)\n",
        recorder.Readings(), static_cast<double>(recorder.RingBytes()) / 1e6);

    for (pid_t child : children) ::kill(child, SIGTERM);
    for (pid_t child : children) ::waitpid(child, nullptr, 0);
    return 0;
}
