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
//   - the median sample with each file flushed to the disk (sync);
//   - the first ten samples of a run over the run's median, for a plain C loop
//     doing the same work with 0, 1, 2 and 4 untimed files before the first
//     timed one, and for the real run: each round in a fresh folder, the
//     median over the rounds.
//   cycle_bench [folder]   (default: the current folder)
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

// A fresh folder under `parent`, so that every round starts from a folder
// that holds nothing and has never held a file.
std::filesystem::path FreshFolder(const std::filesystem::path& parent) {
    std::string pattern = (parent / "round-XXXXXX").string();
    return ::mkdtemp(pattern.data());
}

// The work of one test file in plain C: create, the bytes, close; timed from
// before the open to after the close. `oneWrite` hands all the bytes over in
// one write; otherwise they go as 16-byte copies into `buffer`, a full buffer
// in one write, as our channel does it.
enum class PlainWork { OneWrite, Writes16 };
constexpr std::size_t kFileBytes = 2048000;

struct PlainLoop {
    PlainWork work;
    std::string whole = std::string(kFileBytes, 'a');
    std::size_t bufferBytes = FileChannel::kBufferSize;
    std::unique_ptr<char[]> buffer;

    explicit PlainLoop(PlainWork w) : work(w), buffer(new char[bufferBytes]) {
        std::memset(buffer.get(), 0, bufferBytes);
    }

    double File(const char* path) {
        auto t0 = SteadyClock::now();
        int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        bool ok = fd >= 0;
        if (ok && work == PlainWork::OneWrite) {
            ok = ::write(fd, whole.data(), whole.size()) == static_cast<ssize_t>(whole.size());
        } else if (ok) {
            static const char chunk[16] = {'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a',
                                           'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a'};
            std::size_t used = 0;
            for (std::size_t done = 0; ok && done < kFileBytes; done += sizeof chunk) {
                std::memcpy(buffer.get() + used, chunk, sizeof chunk);
                used += sizeof chunk;
                if (used == bufferBytes) {
                    ok = ::write(fd, buffer.get(), used) == static_cast<ssize_t>(used);
                    used = 0;
                }
            }
            if (ok && used > 0) ok = ::write(fd, buffer.get(), used) == static_cast<ssize_t>(used);
        }
        if (!ok) std::perror("plain loop");
        if (fd >= 0) ::close(fd);
        return std::chrono::duration<double>(SteadyClock::now() - t0).count();
    }

    // `untimed` files written and removed, then `timed` test files, each removed
    // outside its timing, as a run with deletion does; the timed samples.
    std::vector<double> Run(const std::filesystem::path& folder, int untimed, int timed) {
        const std::string warm = (folder / "warm-up.raw").string();
        for (int i = 0; i < untimed; ++i) {
            (void)File(warm.c_str());
            ::unlink(warm.c_str());
        }
        std::vector<double> seconds;
        for (int n = 1; n <= timed; ++n) {
            const std::string path = (folder / ("tmp" + std::to_string(n) + ".raw")).string();
            seconds.push_back(File(path.c_str()));
            ::unlink(path.c_str());
        }
        return seconds;
    }
};

// The first ten samples over the run's median, for each round.
constexpr int kShown = 10;
using FirstTen = std::array<double, kShown>;
FirstTen FirstTenOverMedian(const std::vector<double>& samples) {
    FirstTen ratios{};
    const double median = Median(samples);
    for (int i = 0; i < kShown; ++i) ratios[i] = samples[i] / median;
    return ratios;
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

    // The first samples of a run: a plain C loop with 0, 1, 2 and 4 untimed
    // files before its first timed one, and the real run with its own warm-up.
    // Every round takes each of them in turn, in an order rotated from round to
    // round, each in a fresh folder.
    {
        struct Variant {
            std::string name;
            std::optional<PlainWork> plain;  // empty for the real run
            int untimed = 0;
            std::vector<FirstTen> rounds;
            std::vector<double> medians;
        };
        std::vector<Variant> variants;
        for (PlainWork work : {PlainWork::OneWrite, PlainWork::Writes16}) {
            for (int untimed : {0, 1, 2, 4}) {
                std::string name = work == PlainWork::OneWrite ? "C, one write" : "C, 16-byte writes";
                variants.push_back(
                    {name + ", " + std::to_string(untimed) + " untimed", work, untimed, {}, {}});
            }
        }
        variants.push_back({"Zarvel, its warm-up", std::nullopt, 0, {}, {}});
        PlainLoop oneWrite(PlainWork::OneWrite);
        PlainLoop writes16(PlainWork::Writes16);
        constexpr int kTransientRounds = 9;
        for (int round = 0; round < kTransientRounds; ++round) {
            for (std::size_t i = 0; i < variants.size(); ++i) {
                Variant& variant = variants[(i + static_cast<std::size_t>(round)) % variants.size()];
                const std::filesystem::path fresh = FreshFolder(folder);
                std::vector<double> samples;
                if (variant.plain) {
                    PlainLoop& loop = *variant.plain == PlainWork::OneWrite ? oneWrite : writes16;
                    samples = loop.Run(fresh, variant.untimed, kCycles);
                } else {
                    window.CurrentRun().SetFolder(fresh);
                    samples = MeasureRun(window, kCycles).samples;
                }
                variant.rounds.push_back(FirstTenOverMedian(samples));
                variant.medians.push_back(Median(samples));
                std::filesystem::remove_all(fresh);
            }
        }
        window.CurrentRun().SetFolder(folder);
        std::printf(
            "first samples: sample n of a run over the run's median (%d samples), median of %d rounds\n",
            kCycles, kTransientRounds);
        std::printf("  %-28s %9s", "", "median ms");
        for (int n = 1; n <= kShown; ++n) std::printf(" %5d", n);
        std::printf("   first: lowest-highest\n");
        for (const Variant& variant : variants) {
            std::printf("  %-28s %9.3f", variant.name.c_str(), Median(variant.medians) * 1e3);
            std::vector<double> firsts;
            for (int n = 0; n < kShown; ++n) {
                std::vector<double> at;
                for (const FirstTen& ratios : variant.rounds) at.push_back(ratios[n]);
                if (n == 0) firsts = at;
                std::printf(" %5.2f", Median(at));
            }
            std::printf("   %.2f-%.2f\n", *std::min_element(firsts.begin(), firsts.end()),
                        *std::max_element(firsts.begin(), firsts.end()));
        }
    }

    window.CurrentRun().Unload();
    std::filesystem::remove_all(folder);
    return 0;
}
