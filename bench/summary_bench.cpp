// The whole run's summary (chart/run_summary.h), at the sizes a long run
// reaches:
//   - nanoseconds per Add over 10^8 samples at a sample every 17 us (59,000 a
//     second, the rate at size 0), one in 10,000 a stall;
//   - MemoryBytes after them, and the process's resident memory;
//   - milliseconds per Columns at zooms from the whole run down to 1000
//     samples, at the run's end (kept one by one) and in its middle (buckets
//     only), at widths 800, 1920 and 3840;
//   - the same for a day at 59,000 a second (5.1 x 10^9 samples), added in
//     full, and the bound MaxMemoryBytes gives for any length of run.
//   summary_bench [samples]   (default 10^8)
//   summary_bench --no-day [samples]   without the day
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "chart/run_summary.h"
#include "median.h"

namespace {

using namespace zarvel;
using SteadyClock = std::chrono::steady_clock;
using TimePoint = RunSummary::TimePoint;

constexpr auto kEvery = std::chrono::microseconds(17);  // 59,000 samples a second
constexpr double kMedian = 16e-6;

// The CPU time of this thread, which a loaded machine's other work does not add to.
double ThreadSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

double ResidentMiB() {
    std::ifstream statm("/proc/self/statm");
    long long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1 << 20);
}

// A table of samples to cycle through, as a run at size 0 gives them: about
// 16 us, one in 10,000 a stall.
std::vector<JudgedSample> Pattern() {
    std::mt19937 random(1);
    std::lognormal_distribution<float> usual(std::log(16e-6f), 0.25f);
    std::vector<JudgedSample> pattern(1 << 16);
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        JudgedSample& judged = pattern[i];
        judged.reference = kMedian;
        judged.sample.seconds = i % 10'000 == 5000 ? 0.004f : usual(random);
        SampleStamp& stamp = judged.sample.stamp;
        stamp.run = 1;
        stamp.split = {judged.sample.seconds * 0.3f, 0, judged.sample.seconds * 0.7f, SplitKind::Full};
        stamp.phases = {1e-6f, 10e-6f, 0, 5e-6f, true};
        stamp.deleteSeconds = 4e-6f;
    }
    return pattern;
}

// What adding took: wall and CPU seconds, the loop's own cost taken off.
struct AddSeconds {
    double wall = 0, cpu = 0;
};

// Adds `count` samples from `start` on.
AddSeconds AddRun(RunSummary& summary, long long count, TimePoint start,
                  const std::vector<JudgedSample>& pattern, long long firstNumber = 1) {
    const std::size_t mask = pattern.size() - 1;
    JudgedSample judged;
    auto t0 = SteadyClock::now();
    double cpu0 = ThreadSeconds();
    for (long long i = 0; i < count; ++i) {
        judged = pattern[static_cast<std::size_t>(i) & mask];
        judged.sample.stamp.number = firstNumber + i;
        judged.sample.stamp.when = start + i * kEvery;
        summary.Add(judged);
    }
    AddSeconds seconds{std::chrono::duration<double>(SteadyClock::now() - t0).count(),
                       ThreadSeconds() - cpu0};
    // The same loop without the Add, its result kept.
    volatile long long sink = 0;
    const long long loopCount = std::min(count, 10'000'000LL);
    t0 = SteadyClock::now();
    cpu0 = ThreadSeconds();
    for (long long i = 0; i < loopCount; ++i) {
        judged = pattern[static_cast<std::size_t>(i) & mask];
        judged.sample.stamp.number = firstNumber + i;
        judged.sample.stamp.when = start + i * kEvery;
        sink = sink + judged.sample.stamp.number + judged.sample.stamp.when.time_since_epoch().count();
    }
    const double scale = static_cast<double>(count) / static_cast<double>(loopCount);
    seconds.wall =
        std::max(0.0, seconds.wall - std::chrono::duration<double>(SteadyClock::now() - t0).count() * scale);
    seconds.cpu = std::max(0.0, seconds.cpu - (ThreadSeconds() - cpu0) * scale);
    return seconds;
}

// The span of `samples` samples at `at` of the run (0: its start, 1: its end).
std::pair<TimePoint, TimePoint> SpanOf(const RunSummary& summary, TimePoint first, long long samples,
                                       double at) {
    const long long count = summary.Count();
    samples = std::min(samples, count);
    const long long from = static_cast<long long>(at * static_cast<double>(count - samples));
    return {first + from * kEvery, first + (from + samples) * kEvery};
}

// Milliseconds of CPU time per Columns of the span, the median of a few.
double ColumnsMs(const RunSummary& summary, std::pair<TimePoint, TimePoint> span, int width) {
    std::vector<double> times;
    long long total = 0;
    for (int repeat = 0; repeat < 7; ++repeat) {
        const double cpu0 = ThreadSeconds();
        for (const SummaryColumn& column : summary.Columns(span.first, span.second, width))
            total += column.count;
        times.push_back((ThreadSeconds() - cpu0) * 1e3);
    }
    if (total < 0) std::printf("?");
    return Median(times);
}

void PrintColumns(const RunSummary& summary, TimePoint first) {
    std::printf("  Columns, ms of CPU time (median of 7): %-12s %-8s %8s %8s %8s\n", "samples", "where",
                "800", "1920", "3840");
    double worst = 0;
    for (long long samples = summary.Count(); samples >= 1000; samples /= 10) {
        for (double at : {0.0, 0.5, 1.0}) {
            const std::pair<TimePoint, TimePoint> span = SpanOf(summary, first, samples, at);
            std::printf("  %40lld %-8s", samples, at == 0 ? "start" : at == 1 ? "end" : "middle");
            for (int width : {800, 1920, 3840}) {
                const double ms = ColumnsMs(summary, span, width);
                worst = std::max(worst, ms);
                std::printf(" %8.3f", ms);
            }
            std::printf("   %s\n", summary.KeptWhole(span.first, span.second) ? "kept one by one" : "");
            if (samples == summary.Count()) break;
        }
    }
    std::printf("  the slowest Columns: %.3f ms (goal <= 16)\n", worst);
}

}  // namespace

int main(int argc, char** argv) {
    bool day = true;
    int arg = 1;
    if (arg < argc && std::strcmp(argv[arg], "--no-day") == 0) {
        day = false;
        ++arg;
    }
    const long long count = arg < argc ? std::stoll(argv[arg]) : 100'000'000LL;
    const std::vector<JudgedSample> pattern = Pattern();
    const TimePoint first = TimePoint(std::chrono::seconds(1'800'000'000));

    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("summary: %lld samples, one every %lld us, one in 10,000 a stall\n", count,
                static_cast<long long>(kEvery.count()));
    RunSummary summary;
    const AddSeconds seconds = AddRun(summary, count, first, pattern);
    std::printf("  Add: %.2f ns per sample of the thread's CPU time (goal <= 40), %.2f ns of wall time\n",
                seconds.cpu * 1e9 / static_cast<double>(count),
                seconds.wall * 1e9 / static_cast<double>(count));
    std::printf(
        "  MemoryBytes: %.1f MiB (goal <= 256); resident %.1f MiB; stalls %zu; top bucket %lld samples\n",
        static_cast<double>(summary.MemoryBytes()) / (1 << 20), ResidentMiB(), summary.ListedStalls(),
        summary.TopBucketSamples());
    PrintColumns(summary, first);
    std::printf("  the most any run can hold: %.1f MiB (MaxMemoryBytes, with %zu stalls listed)\n",
                static_cast<double>(RunSummary::MaxMemoryBytes()) / (1 << 20), StallWatch::kListed);

    if (day) {
        const long long dayCount = 24LL * 3600 * 59'000;
        std::printf("a day at 59,000 samples a second: %lld samples\n", dayCount);
        summary.Clear();
        AddSeconds total;
        std::size_t most = 0;
        long long added = 0;
        // In parts, to follow the memory as the run grows.
        for (int part = 1; part <= 8; ++part) {
            const long long upTo = dayCount * part / 8;
            const AddSeconds seconds =
                AddRun(summary, upTo - added, first + added * kEvery, pattern, added + 1);
            total.wall += seconds.wall;
            total.cpu += seconds.cpu;
            added = upTo;
            most = std::max(most, summary.MemoryBytes());
            std::printf(
                "  after %4.1f hours: MemoryBytes %.1f MiB, top bucket %lld samples, stalls listed %zu\n",
                3.0 * part, static_cast<double>(summary.MemoryBytes()) / (1 << 20),
                summary.TopBucketSamples(), summary.ListedStalls());
        }
        std::printf(
            "  Add: %.2f ns per sample of CPU time, %.2f ns of wall time; the most MemoryBytes %.1f MiB "
            "(goal < 256); resident %.1f MiB\n",
            total.cpu * 1e9 / static_cast<double>(dayCount), total.wall * 1e9 / static_cast<double>(dayCount),
            static_cast<double>(most) / (1 << 20), ResidentMiB());
        PrintColumns(summary, first);
    }
    return 0;
}
