// The review's heatmap and percentile lines at the sizes a long run reaches:
//   - a frame of the heatmap of 10^8 samples at 1920 x 1080 (offscreen), at
//     zooms from the whole run down to a few milliseconds: the span set (the
//     summary's Heat read afresh) and the view painted, with and without the
//     lines of 10 s windows;
//   - the percentile lines of the whole run in windows of 1 s, 10 s and 1 min;
//   - a log of 10^7 lines written into the folder given, then opened into the
//     review with the heatmap shown, to its first frame; the log is removed.
//   heatmap_bench [samples [log-lines [folder]]]   (defaults 10^8, 10^7, /var/tmp; 0 lines: no log)
#include <time.h>
#include <unistd.h>

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "chart/log_runs.h"
#include "chart/run_summary.h"
#include "chart/summary_percentiles.h"
#include "median.h"
#include "report/log_reader.h"
#include "report/sample_log.h"
#include "widgets/review_view.h"
#include "widgets/review_window.h"

namespace {

using namespace zarvel;

// Milliseconds of this thread's CPU time for `work`: what a loaded machine's
// other work does not add to. The offscreen platform paints on this thread.
template <class F>
double CpuMilliseconds(F&& work) {
    timespec before{}, after{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
    work();
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
    return 1e3 * static_cast<double>(after.tv_sec - before.tv_sec) +
           1e-6 * static_cast<double>(after.tv_nsec - before.tv_nsec);
}

bool WriteLog(const std::filesystem::path& path, long long lines) {
    SampleLog log;
    if (auto openError = log.Open(path)) {
        std::fprintf(stderr, "%s\n", openError->c_str());
        return false;
    }
    SampleRecord record;
    record.folder = path.parent_path();
    record.sample.stamp.when = std::chrono::system_clock::now();
    record.sample.stamp.run = 1;
    record.sample.stamp.sizeKilobytes = 2000;
    std::uint32_t noise = 12345;
    for (long long number = 1; number <= lines; ++number) {
        noise = noise * 1664525u + 1013904223u;
        record.sample.stamp.number = number;
        record.sample.stamp.when += std::chrono::microseconds(300);
        record.sample.seconds = 0.00025f + static_cast<float>(noise >> 16) * 1e-9f;
        if (number % 100'000 == 0) record.sample.seconds = 0.08f;
        if (auto addError = log.Add(record)) {
            std::fprintf(stderr, "%s\n", addError->c_str());
            return false;
        }
    }
    if (auto closeError = log.Close()) {
        std::fprintf(stderr, "%s\n", closeError->c_str());
        return false;
    }
    return true;
}

// Seconds from opening `path` to the review's first frame of its heatmap.
double OpenWithHeatmap(const std::filesystem::path& path) {
    const auto start = std::chrono::steady_clock::now();
    LogReader reader;
    LogRuns runs;
    if (auto openError = reader.Open(path)) {
        std::fprintf(stderr, "%s\n", openError->c_str());
        return -1;
    }
    while (!reader.AtEnd()) {
        if (auto readError = reader.ReadSome(runs)) {
            std::fprintf(stderr, "%s\n", readError->c_str());
            return -1;
        }
    }
    if (auto finishError = reader.Finish(runs)) {
        std::fprintf(stderr, "%s\n", finishError->c_str());
        return -1;
    }
    const double read = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ReviewWindow window{ViewHooks{}};
    window.resize(1920, 1080);
    std::vector<ReviewRun> shown;
    for (std::size_t i = 0; i < runs.Size(); ++i)
        shown.push_back(ReviewRun{QStringLiteral("run"), {}, &runs.At(i).summary, {}});
    window.SetRuns(std::move(shown));
    window.ShowDisplay(ReviewView::Display::Heatmap);
    window.ShowPercentiles(std::chrono::seconds(10));
    window.show();
    window.View().repaint();
    const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("  read %.2f s, then the heatmap and its lines of 10 s windows drawn %.3f s later\n", read,
                total - read);
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const long long count = argc > 1 ? std::atoll(argv[1]) : 100'000'000LL;
    const long long logLines = argc > 2 ? std::atoll(argv[2]) : 10'000'000LL;
    const std::filesystem::path folder = argc > 3 ? argv[3] : "/var/tmp";

    std::mt19937 random(1);
    std::exponential_distribution<float> times(3000.0f);
    RunSummary summary;
    const auto start = std::chrono::system_clock::time_point(std::chrono::hours(490'000));
    auto when = start;
    for (long long i = 1; i <= count; ++i) {
        JudgedSample judged;
        judged.sample.seconds = times(random);
        judged.sample.stamp.when = when;
        judged.sample.stamp.run = 1;
        judged.sample.stamp.number = i;
        judged.reference = 0.0003;
        if (i % 1'000'003 == 0) judged.sample.seconds = 0.05f;
        summary.Add(judged);
        when += std::chrono::microseconds(17);
    }
    std::printf("heatmap: %lld samples, %.1f MiB in the summary with its bins (goal <= 256)\n", count,
                static_cast<double>(summary.MemoryBytes()) / (1024.0 * 1024.0));

    ReviewView view;
    view.resize(1920, 1080);
    view.SetSummary(&summary);
    view.SetDisplay(ReviewView::Display::Heatmap);
    view.show();
    QCoreApplication::processEvents();
    const auto whole = *summary.Last() - *summary.First();
    double worst = 0;
    for (bool lines : {false, true}) {
        view.SetPercentileWindows(lines ? std::optional(std::chrono::nanoseconds(std::chrono::seconds(10)))
                                        : std::nullopt);
        std::printf("  frames at 1920 x 1080%s, ms: %14s %10s %10s %10s %12s\n",
                    lines ? ", lines of 10 s" : "", "span", "CPU", "wall", "wall max", "where");
        for (auto span : {whole, whole / 10, whole / 1000, whole / 100000,
                          decltype(whole)(std::chrono::milliseconds(5))}) {
            for (double at : {0.5, 1.0}) {
                const auto from =
                    *summary.First() +
                    std::chrono::duration_cast<std::remove_const_t<decltype(whole)>>((whole - span) * at);
                std::vector<double> frames, cpu;
                frames.reserve(15);
                cpu.reserve(15);
                for (int i = 0; i < 15; ++i) {
                    // A span a pixel off each time, so that each frame reads the summary afresh.
                    const auto shifted = from - (i % 2) * span / 1920;
                    double wall = 0;
                    cpu.push_back(CpuMilliseconds([&] {
                        wall = Milliseconds([&] {
                            view.ShowSpan(shifted, shifted + span);
                            view.repaint();
                        });
                    }));
                    frames.push_back(wall);
                }
                const double slowest = *std::max_element(frames.begin(), frames.end());
                worst = std::max(worst, Median(cpu));
                std::printf("  %52.3f s %10.3f %10.3f %10.3f %12s\n",
                            std::chrono::duration<double>(span).count(), Median(cpu), Median(frames), slowest,
                            at == 1.0 ? "the end" : "the middle");
                if (span == whole) break;
            }
        }
    }
    std::printf("  the slowest frame's median: %.3f ms of CPU time (goal <= 16)\n", worst);

    for (auto length : {std::chrono::seconds(1), std::chrono::seconds(10), std::chrono::seconds(60)}) {
        std::vector<double> times;
        times.reserve(5);
        std::size_t windows = 0;
        for (int i = 0; i < 5; ++i) {
            times.push_back(CpuMilliseconds([&] {
                windows = PercentilesOver(summary, *summary.First(),
                                          *summary.Last() + std::chrono::seconds(1), length)
                              .windows.size();
            }));
        }
        std::printf(
            "  percentile lines of the whole run in %lld s windows: %zu windows, %.2f ms of CPU time (median "
            "of 5; goal "
            "<= 50 at 10 s)\n",
            static_cast<long long>(length.count()), windows, Median(times));
    }

    if (logLines > 0) {
        const std::filesystem::path log =
            folder / ("zarvel-bench-heatmap-" + std::to_string(::getpid()) + ".csv");
        std::printf("a log of %lld lines in %s, opened with the heatmap shown:\n", logLines, folder.c_str());
        if (WriteLog(log, logLines)) {
            const double seconds = OpenWithHeatmap(log);
            if (seconds >= 0) std::printf("  opened and drawn in %.2f s (goal <= 10)\n", seconds);
        }
        std::error_code ignored;
        std::filesystem::remove(log, ignored);
    }
    return 0;
}
