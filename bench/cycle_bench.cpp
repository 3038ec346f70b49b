// Whole cycles of a real run in the window at the defaults (2000 kB files,
// width 300, each file deleted), on the platform Qt is given (offscreen unless
// QT_QPA_PLATFORM says otherwise, so that scripts/bench runs it under Xvfb too):
//   - the median sample against the limit: create, one write of the same
//     2,048,000 bytes and close, in a tight loop in the same process and the
//     same folder, in blocks interleaved with the runs;
//   - the first sample of each run against that run's median;
//   - cycles per second, the share of each cycle outside the timed interval,
//     and the frames drawn per cycle;
//   - the cost of the run's figures and of the log per cycle;
//   - the median sample with each file flushed to the disk (sync).
//   cycle_bench [folder]   (default: the current folder)
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <string>

#include "app/main_window.h"
#include "chart/control/chart_control.h"
#include "measure/sample_log.h"
#include "median.h"

namespace {

using namespace zarvel;
using SteadyClock = std::chrono::steady_clock;

struct RunFiguresOfBench {
    std::vector<double> samples;  // seconds, in the order taken
    double wallSeconds = 0;
    int draws = 0;
};

// One run of `cycles` cycles through the Start button; the chart's rows hold
// its samples afterwards (width 300 keeps 301).
RunFiguresOfBench MeasureRun(MainWindow& window, int cycles) {
    int draws = 0;
    auto counter = QObject::connect(&window.Chart(), &QCustomPlot::afterReplot, &window, [&] { ++draws; });
    SteadyClock::time_point start;
    window.SetPump([&](PumpPoint at) {
        QCoreApplication::processEvents();
        if (at.cycle == 1 && at.pump == 1) start = SteadyClock::now();
        if (at.cycle == cycles && at.pump == 4) window.StopAndStore();
    });
    window.findChild<QPushButton*>("Command1")->click();
    double wall = std::chrono::duration<double>(SteadyClock::now() - start).count();
    QObject::disconnect(counter);

    RunFiguresOfBench figures;
    const ChartRows& rows = window.Rows();
    for (int row = rows.RowCount() - cycles + 1; row <= rows.RowCount(); ++row) {
        figures.samples.push_back(rows.ValueAt(row));
    }
    figures.wallSeconds = wall;
    figures.draws = draws;
    return figures;
}

// Create, one write of `bytes` and close, timed; the file is removed outside the timing.
std::vector<double> TightLoop(const std::filesystem::path& folder, std::size_t bytes, int rounds) {
    const std::string whole(bytes, 'a');
    const std::filesystem::path path = folder / "zarvel-limit.raw";
    std::vector<double> seconds;
    for (int i = 0; i < rounds; ++i) {
        auto t0 = SteadyClock::now();
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0 || ::write(fd, whole.data(), whole.size()) != static_cast<ssize_t>(whole.size())) {
            std::perror("tight loop");
        }
        if (fd >= 0) ::close(fd);
        seconds.push_back(std::chrono::duration<double>(SteadyClock::now() - t0).count());
        ::unlink(path.c_str());
    }
    return seconds;
}

template <typename F>
double MeanMicroseconds(int repeats, F&& work) {
    auto t0 = SteadyClock::now();
    for (int i = 0; i < repeats; ++i) work(i);
    return std::chrono::duration<double, std::micro>(SteadyClock::now() - t0).count() / repeats;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::string pattern = (std::filesystem::path(argc > 1 ? argv[1] : ".") / "zarvel-cycles-XXXXXX").string();
    const std::filesystem::path folder = ::mkdtemp(pattern.data());

    MainWindow window(folder);
    window.show();
    QCoreApplication::processEvents();

    constexpr int kCycles = 301;  // what the chart of width 300 holds
    constexpr int kRounds = 5;
    std::vector<double> runMedians, limitMedians, firstRatios, rates, outside, drawsPerCycle;
    std::printf("cycle: a real run at the defaults on %s, in %s\n", qPrintable(QApplication::platformName()),
                folder.c_str());
    std::printf("  %5s %12s %12s %8s %12s %10s %9s %12s\n", "round", "median ms", "limit ms", "ratio",
                "first/median", "cycles/s", "outside", "draws/cycle");
    for (int round = 1; round <= kRounds; ++round) {
        RunFiguresOfBench run = MeasureRun(window, kCycles);
        std::vector<double> limit = TightLoop(folder, 2048000, kCycles);
        double median = Median(run.samples);
        double timed = 0;
        for (double s : run.samples) timed += s;
        runMedians.push_back(median);
        limitMedians.push_back(Median(limit));
        firstRatios.push_back(run.samples.front() / median);
        rates.push_back(kCycles / run.wallSeconds);
        outside.push_back(1.0 - timed / run.wallSeconds);
        drawsPerCycle.push_back(static_cast<double>(run.draws) / kCycles);
        std::printf("  %5d %12.3f %12.3f %8.2f %12.2f %10.0f %8.1f%% %12.3f\n", round, median * 1e3,
                    limitMedians.back() * 1e3, median / limitMedians.back(), firstRatios.back(), rates.back(),
                    100 * outside.back(), drawsPerCycle.back());
    }
    std::printf(
        "  median of the rounds: sample %.3f ms, limit %.3f ms, ratio %.2f (goal <= 1.3); "
        "first sample / median %.2f (goal <= 1.2)\n",
        Median(runMedians) * 1e3, Median(limitMedians) * 1e3, Median(runMedians) / Median(limitMedians),
        Median(firstRatios));

    // The figures: one Add per cycle, and the caption built once per frame drawn.
    SampleHistogram histogram;
    double addUs =
        MeanMicroseconds(1000000, [&](int i) { histogram.Add(1e-3f + 1e-9f * static_cast<float>(i)); });
    double captionUs = MeanMicroseconds(2000, [&](int) { (void)window.Caption(); });
    double perCycle = addUs + captionUs * Median(drawsPerCycle);
    std::printf(
        "figures: Add %.3f us, caption %.2f us per frame, %.3f frames per cycle: %.2f us per cycle "
        "(goal <= 5)\n",
        addUs, captionUs, Median(drawsPerCycle), perCycle);

    // The log: one line per sample, written out once a second.
    {
        SampleLog log;
        const std::filesystem::path logPath = folder / "zarvel-log.csv";
        if (std::optional<std::string> logError = log.Open(logPath))
            std::fprintf(stderr, "%s\n", logError->c_str());
        SampleRecord record{std::chrono::system_clock::now(), 1, 0, 0.000612f, 2000, folder, false};
        double logUs = MeanMicroseconds(200000, [&](int i) {
            record.number = i;
            (void)log.Add(record);
        });
        (void)log.Flush();
        std::printf("log: %.2f us per sample (goal <= 5, outside the timed interval)\n", logUs);
        ::unlink(logPath.c_str());
    }

    // Through to the disk: each file flushed before its close.
    window.CurrentRun().SetSync(true);
    RunFiguresOfBench synced = MeasureRun(window, 60);
    window.CurrentRun().SetSync(false);
    RunFiguresOfBench cached = MeasureRun(window, 60);
    std::printf(
        "sync: median sample %.3f ms with each file flushed to the disk, %.3f ms without (60 cycles)\n",
        Median(synced.samples) * 1e3, Median(cached.samples) * 1e3);

    if (std::optional<std::string> closeError = window.CurrentRun().Unload())
        std::fprintf(stderr, "%s\n", closeError->c_str());
    std::filesystem::remove_all(folder);
    return 0;
}
