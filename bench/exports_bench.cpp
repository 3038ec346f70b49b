// The exact percentiles over windows and the HdrHistogram log, over a run at
// 59,000 samples a second (a sample every 17 us), one in 10,000 a stall:
//   - nanoseconds a sample for WindowPercentiles at windows of 1 s, 10 s and
//     1 min, and the whole run's milliseconds;
//   - nanoseconds a sample for HdrLogWriter, one interval a second, and the
//     log's bytes a second of run.
// Each the median of 5 passes, in the thread's CPU time.
//   exports_bench [samples]   (default 10^7)
#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "median.h"
#include "report/hdr_log.h"
#include "report/window_percentiles.h"

namespace {

using namespace zarvel;
using Clock = std::chrono::system_clock;

double ThreadSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

}  // namespace

int main(int argc, char** argv) {
    const long long samples = argc > 1 ? std::atoll(argv[1]) : 10'000'000;
    std::mt19937 random(1);
    std::lognormal_distribution<float> value(std::log(16e-6f), 0.3f);
    std::vector<Sample> values(static_cast<std::size_t>(samples));
    for (long long i = 0; i < samples; ++i)
        values[static_cast<std::size_t>(i)] = i % 10000 == 0 ? 0.05f : value(random);
    const Clock::time_point start{std::chrono::seconds(1797379200)};
    auto when = [&](long long i) { return start + std::chrono::microseconds(17 * i); };
    const double runSeconds = static_cast<double>(samples) * 17e-6;
    std::printf("%lld samples, %.0f s of run at 59,000 a second\n", samples, runSeconds);

    for (long long lengthMs : {1000LL, 10000LL, 60000LL}) {
        std::vector<double> passes;
        long long windows = 0;
        for (int pass = 0; pass < 5; ++pass) {
            WindowPercentiles percentiles{std::chrono::milliseconds(lengthMs)};
            windows = 0;
            const double before = ThreadSeconds();
            for (long long i = 0; i < samples; ++i)
                if (percentiles.Add(when(i), values[static_cast<std::size_t>(i)])) ++windows;
            if (percentiles.Finish()) ++windows;
            passes.push_back(ThreadSeconds() - before);
        }
        const double seconds = Median(passes);
        std::printf("percentiles over %5.0f s windows: %6.1f ns a sample, %8.1f ms the run, %lld windows\n",
                    static_cast<double>(lengthMs) / 1000, seconds * 1e9 / static_cast<double>(samples),
                    seconds * 1e3, windows);
    }

    std::vector<double> passes;
    std::size_t bytes = 0;
    for (int pass = 0; pass < 5; ++pass) {
        HdrLogWriter writer(HdrUnit::Nanoseconds);
        std::string text;
        const double before = ThreadSeconds();
        for (long long i = 0; i < samples; ++i)
            writer.Add(when(i), values[static_cast<std::size_t>(i)], text);
        writer.Finish(text);
        passes.push_back(ThreadSeconds() - before);
        bytes = text.size();
    }
    const double seconds = Median(passes);
    std::printf(
        "HdrHistogram log, an interval a second: %6.1f ns a sample, %8.1f ms the run, %.0f bytes a second of "
        "run\n",
        seconds * 1e9 / static_cast<double>(samples), seconds * 1e3, static_cast<double>(bytes) / runSeconds);
    return 0;
}
