// Whole cycles of a real run in the window at the defaults (2000 kB files,
// width 300, each file deleted), on the platform Qt is given (offscreen unless
// QT_QPA_PLATFORM says otherwise, so that scripts/bench runs it under Xvfb too):
//   - the median sample against the limit: create, one write of the same
//     2,048,000 bytes and close, in a tight loop in the same process and the
//     same folder, in blocks interleaved with the runs;
//   - the first sample of each run against that run's median, and the samples
//     that follow a drawing of the chart against it;
//   - cycles per second, the share of each cycle outside the timed interval,
//     and the frames drawn per cycle;
//   - the cost of the run's figures and of the log per cycle;
//   - the cost of a cycle's two readings of the thread's times (the split),
//     and the cycles alone, with and without those readings, over the limit;
//   - with a busy thread on the cycles' own CPU, the share of the sampled time
//     spent waiting for the CPU and the stalls, with the readings as they are and with a read of the
//     thread's CPU clock added to each (which ends a used-up time slice at
//     the reading, outside the interval);
//   - the median sample with each file flushed to the disk (sync);
//   - the first ten samples of a run over the run's median, for a plain C loop
//     doing the same work with 0, 1, 2 and 4 untimed files before the first
//     timed one and with as many as the run's warm-up writes, and for the real
//     run: each in a freshly started process (this program again) and a fresh
//     folder, and for the real run also a later Start in the same window, each
//     after 300 ms without work as a click would come; the median over the
//     rounds.
//   - the phases: the cost of their clock readings inside the interval, and
//     the file's life at size 0 with and without them;
//   cycle_bench [folder]   (default: the current folder)
//   cycle_bench --phases [folder]   the phases' figures alone
//   cycle_bench --summary [folder]
//     only the cycles at size 0 (no bytes written, each file deleted), judged
//     as a run judges them, with and without the whole run's summary fed from
//     the observer's Show: cycles per second of each, interleaved rounds
//   cycle_bench --first-samples c-one|c-16|zarvel untimed|steady folder
//     one such run in this process: prints the untimed files written, the
//     run's median and its first ten samples, in seconds
#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/main_window.h"
#include "chart/run_summary.h"
#include "engine/files/phase_marks.h"
#include "engine/files/test_files.h"
#include "engine/machine/split_clock.h"
#include "engine/run/cycle_loop.h"
#include "engine/run/warm_up.h"
#include "engine/tally/run_tally.h"
#include "median.h"
#include "report/sample_log.h"
#include "widgets/chart_control.h"

namespace {

using namespace zarvel;
using SteadyClock = std::chrono::steady_clock;

struct RunFiguresOfBench {
    std::vector<double> samples;  // seconds, in the order taken
    double wallSeconds = 0;
    int draws = 0;
    std::vector<bool> afterDraw;  // the chart was drawn between this sample and the one before
};

// One run of `cycles` cycles through the Start button; the chart's rows hold
// its samples afterwards (width 300 keeps 301).
RunFiguresOfBench MeasureRun(MainWindow& window, int cycles) {
    int draws = 0;
    auto counter = QObject::connect(&window.Chart(), &QCustomPlot::afterReplot, &window, [&] { ++draws; });
    SteadyClock::time_point start;
    std::vector<int> drawsBefore;  // at each cycle's first pump, the draws so far
    window.SetPump([&](PumpPoint at) {
        if (at.pump == 1) drawsBefore.push_back(draws);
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
    for (std::size_t n = 0; n < drawsBefore.size(); ++n) {
        figures.afterDraw.push_back(n > 0 && drawsBefore[n] > drawsBefore[n - 1]);
    }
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
// before the open to after the close. OneWrite hands all the bytes over in
// one write; Writes16 copies them 16 bytes at a time into a buffer of our
// channel's size and hands each full buffer over in one write.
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
            // The buffer and its size in locals: a copy through a char pointer
            // could change any member, which would be read again at each write.
            char* const out = buffer.get();
            const std::size_t size = bufferBytes;
            std::size_t used = 0;
            for (std::size_t done = 0; ok && done < kFileBytes; done += sizeof chunk) {
                std::memcpy(out + used, chunk, sizeof chunk);
                used += sizeof chunk;
                if (used == size) {
                    ok = ::write(fd, out, used) == static_cast<ssize_t>(used);
                    used = 0;
                }
            }
            if (ok && used > 0) ok = ::write(fd, out, used) == static_cast<ssize_t>(used);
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

template <typename F>
double MeanMicroseconds(int repeats, F&& work) {
    auto t0 = SteadyClock::now();
    for (int i = 0; i < repeats; ++i) work(i);
    return std::chrono::duration<double, std::micro>(SteadyClock::now() - t0).count() / repeats;
}

constexpr int kCycles = 301;  // what the chart of width 300 holds

// The thread's times as a constant: the cycles without the cost of reading them.
class NoStatistics : public ThreadStatistics {
public:
    std::int64_t NowNanoseconds() override { return 0; }
    std::optional<std::int64_t> CpuNanoseconds() override { return 0; }
    std::optional<SchedStat> SchedStatNow() override { return SchedStat{0, 0, 1}; }
};

// The engine's cycles alone, at the defaults, each file deleted: their samples.
std::vector<StampedSample> EngineSamples(CycleLoop& loop, const TestFolder& folder, int cycles,
                                         std::int32_t writeCount = 128000) {
    class Host : public RunObserver, public SampleConsumer {
    public:
        CycleLoop* loop = nullptr;
        int cycles = 0;
        std::vector<StampedSample> samples;
        bool DeleteTicked() const override { return true; }
        void PumpEvents(PumpPoint at) override {
            if (at.cycle >= cycles && at.pump == 4) loop->Stop();
        }
        std::optional<RunError> Take(const StampedSample& sample) override {
            samples.push_back(sample);
            return std::nullopt;
        }
        std::optional<RunError> Show(const JudgedSample&) override { return std::nullopt; }
    } host;
    host.loop = &loop;
    host.cycles = cycles;
    SampleConsumer* consumers[] = {&host};
    loop.Prepare(folder, writeCount);
    const double kilobytes = writeCount / 64.0;
    if (std::optional<RunError> error =
            loop.RunCycles(folder, nullptr, {writeCount, kilobytes, false, 1, 0}, host, {nullptr, consumers}))
        std::fprintf(stderr, "%s\n", error->message.c_str());
    return host.samples;
}

std::vector<double> EngineCycles(CycleLoop& loop, const TestFolder& folder, int cycles) {
    std::vector<double> seconds;
    for (const StampedSample& sample : EngineSamples(loop, folder, cycles)) seconds.push_back(sample.seconds);
    return seconds;
}

// Cycles per second of the engine at size 0, each file deleted, each sample
// judged by a tally and shown to an observer that hands it to `summary` when
// there is one, as the window's Show does.
double SizeZeroRate(CycleLoop& loop, const TestFolder& folder, int cycles, RunSummary* summary) {
    class Host : public RunObserver {
    public:
        CycleLoop* loop = nullptr;
        int cycles = 0;
        RunSummary* summary = nullptr;
        bool DeleteTicked() const override { return true; }
        void PumpEvents(PumpPoint at) override {
            if (at.cycle >= cycles && at.pump == 4) loop->Stop();
        }
        std::optional<RunError> Show(const JudgedSample& judged) override {
            if (summary) summary->Add(judged);
            return std::nullopt;
        }
    } host;
    host.loop = &loop;
    host.cycles = cycles;
    host.summary = summary;
    RunTally tally;
    loop.Prepare(folder, 0);
    const auto start = SteadyClock::now();
    if (std::optional<RunError> error =
            loop.RunCycles(folder, nullptr, {0, 0.0, false, 1, 0}, host, {&tally, {}}))
        std::fprintf(stderr, "%s\n", error->message.c_str());
    return cycles / std::chrono::duration<double>(SteadyClock::now() - start).count();
}

int SummaryRates(const std::filesystem::path& parent) {
    const std::filesystem::path folder = FreshFolder(parent);
    TestFolder engineFolder;
    if (std::optional<FileError> openError = engineFolder.Open(folder)) {
        std::fprintf(stderr, "%s\n", openError->Message().c_str());
        return 1;
    }
    constexpr int kRateCycles = 30000;
    constexpr int kRateRounds = 9;
    CycleLoop loop;
    RunSummary summary;
    std::vector<double> without, with;
    (void)SizeZeroRate(loop, engineFolder, kRateCycles, nullptr);  // the folder and caches warm
    for (int round = 0; round < kRateRounds; ++round) {
        // Each round in the other order, so that a drift of the machine falls on both.
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == (round % 2 == 0)) {
                without.push_back(SizeZeroRate(loop, engineFolder, kRateCycles, nullptr));
            } else {
                summary.Clear();
                with.push_back(SizeZeroRate(loop, engineFolder, kRateCycles, &summary));
            }
        }
    }
    std::vector<double> ratios;
    for (int round = 0; round < kRateRounds; ++round) ratios.push_back(with[round] / without[round]);
    std::printf(
        "summary: cycles per second at size 0, %d cycles, median of %d rounds: %.0f without the run's "
        "summary, "
        "%.0f with it fed from Show: %.1f %% (goal: within 5 %%); median of the rounds' ratios %.3f\n",
        kRateCycles, kRateRounds, Median(without), Median(with), 100.0 * (Median(with) / Median(without) - 1),
        Median(ratios));
    std::filesystem::remove_all(folder);
    return 0;
}

// The thread's own statistics, with its CPU clock read too at each reading.
class WithCpuClock : public OwnThreadStatistics {
public:
    std::optional<SchedStat> SchedStatNow() override {
        sink_ = sink_ + CpuNanoseconds().value_or(0);
        return OwnThreadStatistics::SchedStatNow();
    }

private:
    volatile std::int64_t sink_ = 0;
};

// Runs `cycles` of the engine's defaults on one CPU beside a thread that only
// spins there: the share of the sampled time spent waiting for the CPU, and
// the stalls (ten times the median or more). Nullopt where the CPU
// cannot be shared so.
struct SharedCpu {
    double waitingShare = 0;
    long long stalls = 0;
    int samples = 0;
};
std::optional<SharedCpu> OnASharedCpu(const TestFolder& folder, std::unique_ptr<ThreadStatistics> statistics,
                                      int cycles) {
    cpu_set_t before;
    if (::sched_getaffinity(0, sizeof before, &before) != 0 || CPU_COUNT(&before) < 2) return std::nullopt;
    int cpu = 0;
    while (!CPU_ISSET(cpu, &before)) ++cpu;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (::sched_setaffinity(0, sizeof one, &one) != 0) return std::nullopt;
    std::atomic<bool> spin{true};
    std::atomic<bool> placed{false};
    std::thread spinner([&] {
        (void)::sched_setaffinity(0, sizeof one, &one);
        placed = true;
        while (spin.load(std::memory_order_relaxed)) {
        }
    });
    while (!placed.load()) std::this_thread::yield();

    CycleLoop loop(std::move(statistics));  // made on this thread: it reads this thread's times
    const std::vector<StampedSample> samples = EngineSamples(loop, folder, cycles);
    spin = false;
    spinner.join();
    (void)::sched_setaffinity(0, sizeof before, &before);

    std::vector<double> seconds;
    for (const StampedSample& sample : samples) seconds.push_back(sample.seconds);
    const double median = Median(seconds);
    SharedCpu result;
    result.samples = static_cast<int>(samples.size());
    double waiting = 0, sampled = 0;
    for (const StampedSample& sample : samples) {
        waiting += sample.stamp.split.waiting;
        sampled += sample.seconds;
        if (sample.seconds >= 10 * median) ++result.stalls;
    }
    result.waitingShare = sampled > 0 ? waiting / sampled : 0.0;
    return result;
}

// Every run of the first-samples table starts after this long without work,
// as a Start clicked by a person does: the window shown and drawn (and the X
// server done with the window of the process before), the processor idle.
constexpr std::chrono::milliseconds kIdleBeforeStart(300);

// Lets Qt handle whatever comes for `time`.
void Idle(std::chrono::milliseconds time) {
    QEventLoop loop;
    QTimer::singleShot(time, &loop, &QEventLoop::quit);
    loop.exec();
}

// What one run gave for its first samples.
struct FirstSamplesOfRun {
    int untimed = -1;  // -1: not known from outside (the real run)
    double median = 0;
    FirstTen ratios{};
};

FirstSamplesOfRun OfSamples(int untimed, const std::vector<double>& samples) {
    FirstSamplesOfRun run{untimed, Median(samples), {}};
    for (int i = 0; i < kShown; ++i) run.ratios[i] = samples[i] / run.median;
    return run;
}

// One line for the process that started this one: the untimed files, the
// median and the first ten samples in seconds.
void PrintFirstSamples(int untimed, const std::vector<double>& samples) {
    std::printf("%d %.9g", untimed, Median(samples));
    for (int i = 0; i < kShown; ++i) std::printf(" %.9g", samples[i]);
    std::printf("\n");
}

// The plain loop's untimed files: a number, or "steady" for as many as the
// run's warm-up decides on, the same function deciding.
int PlainFirstSamples(PlainWork work, const std::string& untimed, const std::filesystem::path& parent) {
    PlainLoop loop(work);
    std::this_thread::sleep_for(kIdleBeforeStart);
    const std::filesystem::path fresh = FreshFolder(parent);
    int written = 0;
    if (untimed == "steady") {
        const std::string warm = (fresh / "warm-up.raw").string();
        WarmUpOutcome outcome = WarmUpUntilSteady(static_cast<std::int64_t>(kFileBytes),
                                                  [&] {
                                                      WarmUpFile file{loop.File(warm.c_str()), std::nullopt};
                                                      ::unlink(warm.c_str());
                                                      return file;
                                                  },
                                                  {.maxFileBytes = CycleLoop::kMaxWarmUpBytes});
        written = static_cast<int>(outcome.seconds.size());
    } else {
        written = std::stoi(untimed);
    }
    std::vector<double> samples = loop.Run(fresh, untimed == "steady" ? 0 : written, kCycles);
    std::filesystem::remove_all(fresh);
    PrintFirstSamples(written, samples);
    return 0;
}

// The real run of a freshly started program: its first Start, in a fresh folder.
int ZarvelFirstSamples(const std::filesystem::path& parent) {
    const std::filesystem::path fresh = FreshFolder(parent);
    std::vector<double> samples;
    {
        MainWindow window(fresh);
        window.show();
        Idle(kIdleBeforeStart);
        samples = MeasureRun(window, kCycles).samples;
        if (std::optional<std::string> closeError = window.CurrentRun().Unload())
            std::fprintf(stderr, "%s\n", closeError->c_str());
    }
    std::filesystem::remove_all(fresh);
    PrintFirstSamples(-1, samples);
    return 0;
}

FirstSamplesOfRun ParseFirstSamples(const QByteArray& output) {
    FirstSamplesOfRun run;
    std::vector<double> values;
    for (const QByteArray& field : output.simplified().split(' ')) values.push_back(field.toDouble());
    if (values.size() != 2 + kShown) {
        std::fprintf(stderr, "first samples: unexpected output \"%s\"\n", output.constData());
        return run;
    }
    run.untimed = static_cast<int>(values[0]);
    run.median = values[1];
    for (int i = 0; i < kShown; ++i) run.ratios[i] = values[2 + i] / run.median;
    return run;
}

// The first-samples table: every round takes each variant in turn, in an
// order rotated from round to round, each in a fresh folder.
void FirstSamples(MainWindow& window, const std::filesystem::path& folder, const char* program, int cycles) {
    struct Variant {
        std::string name;
        QStringList arguments;  // empty: a later Start in this window
        std::vector<FirstSamplesOfRun> rounds;
    };
    std::vector<Variant> variants;
    for (const char* work : {"c-one", "c-16"}) {
        for (const char* untimed : {"0", "1", "2", "4", "steady"}) {
            char name[64];
            std::snprintf(name, sizeof name, "C, %s, %s%s",
                          std::strcmp(work, "c-one") ? "16-byte writes" : "one write", untimed,
                          std::strcmp(untimed, "steady") ? " untimed" : "");
            variants.push_back(
                {name, {"--first-samples", work, untimed, QString::fromStdString(folder)}, {}});
        }
    }
    variants.push_back(
        {"Zarvel, started afresh", {"--first-samples", "zarvel", "-", QString::fromStdString(folder)}, {}});
    variants.push_back({"Zarvel, a later Start", {}, {}});

    constexpr int kFirstRounds = 9;
    for (int round = 0; round < kFirstRounds; ++round) {
        for (std::size_t i = 0; i < variants.size(); ++i) {
            Variant& variant = variants[(i + static_cast<std::size_t>(round)) % variants.size()];
            if (variant.arguments.isEmpty()) {
                const std::filesystem::path fresh = FreshFolder(folder);
                window.CurrentRun().SetFolder(fresh);
                Idle(kIdleBeforeStart);
                std::vector<double> samples = MeasureRun(window, cycles).samples;
                variant.rounds.push_back(OfSamples(-1, samples));
                std::filesystem::remove_all(fresh);
                continue;
            }
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child.start(QString::fromLocal8Bit(program), variant.arguments);
            child.waitForFinished(-1);
            variant.rounds.push_back(ParseFirstSamples(child.readAllStandardOutput()));
        }
    }
    window.CurrentRun().SetFolder(folder);

    std::printf("first samples: sample n of a run over the run's median (%d samples), median of %d rounds\n",
                cycles, kFirstRounds);
    std::printf("  %-29s %7s %9s", "", "untimed", "median ms");
    for (int n = 1; n <= kShown; ++n) std::printf(" %5d", n);
    std::printf("   first: lowest-highest, median of each 3 rounds\n");
    for (const Variant& variant : variants) {
        std::vector<double> untimed, medians;
        for (const FirstSamplesOfRun& run : variant.rounds) {
            untimed.push_back(run.untimed);
            medians.push_back(run.median);
        }
        if (Median(untimed) < 0) {
            std::printf("  %-29s %7s %9.3f", variant.name.c_str(), "own", Median(medians) * 1e3);
        } else {
            std::printf("  %-29s %7.0f %9.3f", variant.name.c_str(), Median(untimed), Median(medians) * 1e3);
        }
        std::vector<double> firsts;
        for (int n = 0; n < kShown; ++n) {
            std::vector<double> at;
            for (const FirstSamplesOfRun& run : variant.rounds) at.push_back(run.ratios[n]);
            if (n == 0) firsts = at;
            std::printf(" %5.2f", Median(at));
        }
        std::printf("   %.2f-%.2f,", *std::min_element(firsts.begin(), firsts.end()),
                    *std::max_element(firsts.begin(), firsts.end()));
        for (std::size_t from = 0; from + 3 <= firsts.size(); from += 3) {
            std::printf(" %.2f",
                        Median(std::vector<double>(firsts.begin() + from, firsts.begin() + from + 3)));
        }
        std::printf("\n");
    }
}

}  // namespace

// The phases: what their clock readings cost, and the file's life at size 0
// (open and close) with the readings between the calls and without, in
// interleaved blocks: the median sample and the files a second, the delete
// outside the timing as in a run; then the engine's cycles at size 0.
void PhaseFigures(const std::filesystem::path& folder) {
    // In blocks of 1000 readings: on a busy machine a block that the thread
    // was switched out in is not a reading's cost; the median block is.
    volatile std::int64_t sink = 0;
    std::vector<double> blockNs;
    for (int block = 0; block < 2000; ++block) {
        blockNs.push_back(1e3 * MeanMicroseconds(1000, [&](int) {
                              sink = sink + Clock::now().time_since_epoch().count();
                          }));
    }
    const double readingNs = Median(blockNs);
    const double fastestNs = *std::min_element(blockNs.begin(), blockNs.end());
    TestFolder testFolder;
    if (std::optional<FileError> openError = testFolder.Open(folder)) {
        std::fprintf(stderr, "%s\n", openError->Message().c_str());
        return;
    }
    FileChannel channel;
    channel.Prepare();
    constexpr int kBlocks = 10, kFiles = 2000;
    std::vector<double> withMedians, withoutMedians, withRates, withoutRates;
    for (int block = 0; block < 2 * kBlocks; ++block) {
        const bool marked = block % 2 == 0;
        std::vector<double> samples;
        samples.reserve(kFiles);
        PhaseMarks marks;
        const auto start = SteadyClock::now();
        for (int i = 0; i < kFiles; ++i) {
            const Clock::time_point t0 = Clock::now();
            std::optional<FileError> error =
                WriteTestFile(channel, testFolder, "tmp1.raw", 0, false, marked ? &marks : nullptr);
            const Clock::time_point t1 = Clock::now();
            samples.push_back(ElapsedSeconds(t0, t1));
            if (error || DeleteTestFile(testFolder, "tmp1.raw"))
                std::fprintf(stderr, "phases: a file failed\n");
        }
        const double rate = kFiles / std::chrono::duration<double>(SteadyClock::now() - start).count();
        (marked ? withMedians : withoutMedians).push_back(Median(samples));
        (marked ? withRates : withoutRates).push_back(rate);
    }
    std::printf(
        "phases: a clock reading %.1f ns (median of 2000 blocks of 1000, the fastest block %.1f ns); "
        "without sync two are added inside the interval (%.0f ns), with sync three (%.0f ns); goal <= 100 "
        "ns\n",
        readingNs, fastestNs, 2 * readingNs, 3 * readingNs);
    std::printf(
        "  size 0, open and close, %d blocks of %d files each way: median sample %.3f us with the "
        "readings, %.3f us without (difference %.0f ns); %.0f files/s with, %.0f without (%.3f)\n",
        kBlocks, kFiles, Median(withMedians) * 1e6, Median(withoutMedians) * 1e6,
        (Median(withMedians) - Median(withoutMedians)) * 1e9, Median(withRates), Median(withoutRates),
        Median(withRates) / Median(withoutRates));
    CycleLoop loop;
    std::vector<double> cycleRates;
    for (int round = 0; round < 5; ++round) {
        const auto start = SteadyClock::now();
        const std::vector<StampedSample> samples = EngineSamples(loop, testFolder, kFiles, 0);
        cycleRates.push_back(static_cast<double>(samples.size()) /
                             std::chrono::duration<double>(SteadyClock::now() - start).count());
    }
    std::printf(
        "  the engine's cycles at size 0, each file deleted: %.0f cycles/s (median of 5 runs of %d)\n",
        Median(cycleRates), kFiles);
}

int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "--phases") {
        std::string phasesPattern =
            (std::filesystem::path(argc > 2 ? argv[2] : ".") / "zarvel-phases-XXXXXX").string();
        const std::filesystem::path phasesFolder = ::mkdtemp(phasesPattern.data());
        PhaseFigures(phasesFolder);
        std::filesystem::remove_all(phasesFolder);
        return 0;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc == 5 && std::string(argv[1]) == "--first-samples") {
        const std::string variant = argv[2];
        if (variant == "c-one") return PlainFirstSamples(PlainWork::OneWrite, argv[3], argv[4]);
        if (variant == "c-16") return PlainFirstSamples(PlainWork::Writes16, argv[3], argv[4]);
        QApplication app(argc, argv);
        return ZarvelFirstSamples(argv[4]);
    }
    if (argc >= 2 && std::string(argv[1]) == "--summary") return SummaryRates(argc > 2 ? argv[2] : ".");
    QApplication app(argc, argv);
    std::string pattern = (std::filesystem::path(argc > 1 ? argv[1] : ".") / "zarvel-cycles-XXXXXX").string();
    const std::filesystem::path folder = ::mkdtemp(pattern.data());

    MainWindow window(folder);
    window.show();
    QCoreApplication::processEvents();

    constexpr int kRounds = 5;
    std::vector<double> runMedians, limitMedians, firstRatios, rates, outside, drawsPerCycle, afterDrawRatios;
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
        std::vector<double> afterDraw;
        for (std::size_t n = 0; n < run.samples.size(); ++n) {
            if (run.afterDraw[n]) afterDraw.push_back(run.samples[n]);
        }
        afterDrawRatios.push_back(Median(afterDraw) / median);
        std::printf("  %5d %12.3f %12.3f %8.2f %12.2f %10.0f %8.1f%% %12.3f\n", round, median * 1e3,
                    limitMedians.back() * 1e3, median / limitMedians.back(), firstRatios.back(), rates.back(),
                    100 * outside.back(), drawsPerCycle.back());
    }
    std::printf(
        "  median of the rounds: sample %.3f ms, limit %.3f ms, ratio %.2f (goal <= 1.3); "
        "first sample / median %.2f (goal <= 1.3)\n",
        Median(runMedians) * 1e3, Median(limitMedians) * 1e3, Median(runMedians) / Median(limitMedians),
        Median(firstRatios));
    std::printf("  a sample right after a drawing of the chart / median: %.2f\n", Median(afterDrawRatios));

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
        SampleRecord record;
        record.folder = folder;
        record.sample.seconds = 0.000612f;
        record.sample.stamp.when = std::chrono::system_clock::now();
        record.sample.stamp.run = 1;
        record.sample.stamp.sizeKilobytes = 2000;
        double logUs = MeanMicroseconds(200000, [&](int i) {
            record.sample.stamp.number = i;
            (void)log.Add(record);
        });
        (void)log.Flush();
        std::printf("log: %.2f us per sample (goal <= 5, outside the timed interval)\n", logUs);
        ::unlink(logPath.c_str());
    }

    // The split: one reading before the first clock reading and one after
    // the second, outside the interval; and the cycles alone with and without
    // them, interleaved with the tight loop.
    {
        SplitClock clock;
        volatile std::int64_t sink = 0;
        const double readingsUs = MeanMicroseconds(200000, [&](int) {
            const ThreadTimes before = clock.Before();
            const ThreadTimes after = clock.After();
            sink = sink + after.wait - before.wait;
        });
        SplitClock fallback(std::make_unique<OwnThreadStatistics>("/nonexistent/schedstat"));
        const double cpuOnlyUs = MeanMicroseconds(200000, [&](int) {
            const ThreadTimes before = fallback.Before();
            const ThreadTimes after = fallback.After();
            sink = sink + after.cpu - before.cpu;
        });
        TestFolder engineFolder;
        if (std::optional<FileError> openError = engineFolder.Open(folder))
            std::fprintf(stderr, "%s\n", openError->Message().c_str());
        CycleLoop withSplit;
        CycleLoop withoutSplit(std::make_unique<NoStatistics>());
        std::vector<double> withRatios, withoutRatios;
        for (int round = 0; round < kRounds; ++round) {
            const double with = Median(EngineCycles(withSplit, engineFolder, kCycles));
            const double without = Median(EngineCycles(withoutSplit, engineFolder, kCycles));
            const double limit = Median(TightLoop(folder, 2048000, kCycles));
            withRatios.push_back(with / limit);
            withoutRatios.push_back(without / limit);
        }
        std::printf(
            "split: the two readings %.2f us per cycle (goal <= 5, outside the timed interval); with the CPU "
            "clock alone %.2f us\n",
            readingsUs, cpuOnlyUs);
        std::printf(
            "  the cycles alone, median sample over the limit: %.2f with the readings, %.2f without (median "
            "of "
            "%d rounds)\n",
            Median(withRatios), Median(withoutRatios), kRounds);
        constexpr int kSharedCycles = 4000;
        const std::optional<SharedCpu> plain =
            OnASharedCpu(engineFolder, std::make_unique<OwnThreadStatistics>(), kSharedCycles);
        const std::optional<SharedCpu> withCpuClock =
            OnASharedCpu(engineFolder, std::make_unique<WithCpuClock>(), kSharedCycles);
        if (plain && withCpuClock) {
            std::printf(
                "  a busy thread on the cycles' CPU, %d cycles: the sampled time waiting for the CPU "
                "%.1f %% (%lld stalls) with the readings, %.1f %% (%lld stalls) with the CPU clock read "
                "too\n",
                kSharedCycles, 100 * plain->waitingShare, plain->stalls, 100 * withCpuClock->waitingShare,
                withCpuClock->stalls);
        } else {
            std::printf(
                "  a busy thread on the cycles' CPU: not measured, this process may not share one CPU\n");
        }
    }

    PhaseFigures(folder);

    // Through to the disk: each file flushed before its close.
    window.CurrentRun().SetSync(true);
    RunFiguresOfBench synced = MeasureRun(window, 60);
    window.CurrentRun().SetSync(false);
    RunFiguresOfBench cached = MeasureRun(window, 60);
    std::printf(
        "sync: median sample %.3f ms with each file flushed to the disk, %.3f ms without (60 cycles)\n",
        Median(synced.samples) * 1e3, Median(cached.samples) * 1e3);

    FirstSamples(window, folder, argv[0], kCycles);

    if (std::optional<std::string> closeError = window.CurrentRun().Unload())
        std::fprintf(stderr, "%s\n", closeError->c_str());
    std::filesystem::remove_all(folder);
    return 0;
}
