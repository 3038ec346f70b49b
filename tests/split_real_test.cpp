// The split as the real cycles measure it, on this machine: a busy thread on
// the test thread's own CPU makes its stalls waits for a CPU, and files
// flushed to a real disk make the samples mostly asleep. Bounded in cycles and
// time, never asserting how fast anything goes.
#include <gtest/gtest.h>

#include <sched.h>
#include <stdlib.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "engine/cycle_loop.h"
#include "engine/run_tally.h"
#include "engine/sample_split.h"
#include "report/split_text.h"

namespace zarvel {
namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

constexpr long kTmpfsMagic = 0x01021994;

// Pins the calling thread to one CPU, and puts its CPUs back at the end.
class PinnedThread {
public:
    PinnedThread() { ok_ = ::sched_getaffinity(0, sizeof before_, &before_) == 0; }
    ~PinnedThread() {
        if (ok_) ::sched_setaffinity(0, sizeof before_, &before_);
    }
    PinnedThread(const PinnedThread&) = delete;
    PinnedThread& operator=(const PinnedThread&) = delete;

    int Cpus() const { return ok_ ? CPU_COUNT(&before_) : 0; }
    // The first CPU this thread may use.
    int FirstCpu() const {
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &before_)) return cpu;
        }
        return -1;
    }

private:
    cpu_set_t before_{};
    bool ok_ = false;
};

bool PinTo(int cpu) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    return ::sched_setaffinity(0, sizeof one, &one) == 0;
}

// A folder under `parent`, removed with what it holds at the end.
class FolderUnder {
public:
    explicit FolderUnder(const fs::path& parent) {
        std::string pattern = (parent / "zarvel-split-XXXXXX").string();
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~FolderUnder() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    FolderUnder(const FolderUnder&) = delete;
    FolderUnder& operator=(const FolderUnder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Ends the run after `maxCycles`, after `maxTime`, or once `enough` says so,
// checked at the end of each cycle.
class BoundedHost : public CycleHost {
public:
    BoundedHost(CycleLoop& loop, long long maxCycles, std::chrono::seconds maxTime,
                std::function<bool()> enough)
        : loop_(loop),
          maxCycles_(maxCycles),
          end_(SteadyClock::now() + maxTime),
          enough_(std::move(enough)) {}
    bool DeleteTicked() const override { return true; }
    void PumpEvents(PumpPoint at) override {
        if (at.pump != 4) return;
        if (at.cycle >= maxCycles_ || SteadyClock::now() >= end_ || enough_()) loop_.Stop();
    }

private:
    CycleLoop& loop_;
    long long maxCycles_;
    SteadyClock::time_point end_;
    std::function<bool()> enough_;
};

class Samples : public SampleConsumer {
public:
    std::vector<StampedSample> all;
    std::optional<std::string> Take(const StampedSample& sample) override {
        all.push_back(sample);
        return std::nullopt;
    }
};

bool HasSchedStat() { return OwnThreadStatistics().HasSchedStat(); }

// The test thread and a thread that only spins, on one CPU: the stalls are
// the times the spinning thread had the CPU, waits for a CPU.
TEST(SplitOnThisMachine, StallsOfAThreadSharingItsCpuAreWaitsForACpu) {
    if (!HasSchedStat()) GTEST_SKIP() << "this kernel has no /proc/thread-self/schedstat";
    PinnedThread pinned;
    if (pinned.Cpus() < 2) GTEST_SKIP() << "this test needs two CPUs; it may use " << pinned.Cpus();
    const int cpu = pinned.FirstCpu();
    ASSERT_TRUE(PinTo(cpu));

    std::atomic<bool> spin{true};
    std::atomic<bool> spinnerPinned{false};
    std::thread spinner([&] {
        spinnerPinned = PinTo(cpu);
        while (spin.load(std::memory_order_relaxed)) {
        }
    });
    struct Join {
        std::atomic<bool>& spin;
        std::thread& thread;
        ~Join() {
            spin = false;
            thread.join();
        }
    } join{spin, spinner};
    while (!spinnerPinned.load()) std::this_thread::yield();

    FolderUnder dir(fs::temp_directory_path());
    ASSERT_FALSE(dir.path().empty());
    TestFolder folder;
    ASSERT_FALSE(folder.Open(dir.path()));
    CycleLoop loop;  // made on this thread, pinned: it reads this thread's times
    RunTally tally;
    constexpr long long kEnoughStalls = 60;
    BoundedHost host(loop, 100'000, std::chrono::seconds(30),
                     [&] { return tally.Stalls().Stalls() >= kEnoughStalls; });
    SampleConsumer* keepers[] = {&tally};
    // Files of the default 2000 kB: long enough that a switch often lands
    // inside one, and a stall, ten times their median, far longer than the
    // hiccups of a machine whose own CPUs are shared.
    loop.Prepare(folder, 128000);
    ASSERT_EQ(loop.Go(folder, nullptr, {128000, 2000, false, 1, 0}, host, {keepers, nullptr}), std::nullopt);

    const long long stalls = tally.Stalls().Stalls();
    ASSERT_GE(stalls, 10) << "too few stalls in " << tally.Histogram().Count() << " samples to judge";
    const long long waiting = tally.Stalls().StallsBy(StallCause::WaitingForCpu);
    EXPECT_GE(10 * waiting, 9 * stalls) << StallCountsText(tally.Stalls().ByCause());
    EXPECT_EQ(tally.Split().Count(SplitKind::Full), tally.Histogram().Count());
}

// Each file flushed to a real disk: what the thread does itself is small
// beside its wait for the disk, asleep. On a machine that other work keeps
// busy (this one, at a load of 7 on two CPUs) the thread woken from that wait
// then waits for a CPU, often longer than it slept (66-90 % of such a run's
// time here); so asleep is held against working, the thread's own part, not
// against the whole sample.
TEST(SplitOnThisMachine, FilesFlushedToADiskAreMostlyAsleep) {
    if (!HasSchedStat()) GTEST_SKIP() << "this kernel has no /proc/thread-self/schedstat";
    const fs::path parent = "/var/tmp";
    struct statfs where {};
    if (::statfs(parent.c_str(), &where) != 0) GTEST_SKIP() << parent << " cannot be looked at";
    if (static_cast<long>(where.f_type) == kTmpfsMagic)
        GTEST_SKIP() << parent << " is in memory (tmpfs), not on a disk";
    FolderUnder dir(parent);
    if (dir.path().empty()) GTEST_SKIP() << "no folder can be made in " << parent;
    TestFolder folder;
    ASSERT_FALSE(folder.Open(dir.path()));
    CycleLoop loop;
    Samples samples;
    SplitSums sums;
    BoundedHost host(loop, 40, std::chrono::seconds(30), [] { return false; });
    SampleConsumer* keepers[] = {&samples};
    // 512 kB files, each flushed to the disk before its close.
    ASSERT_EQ(loop.Go(folder, nullptr, {32768, 512, true, 1, 0}, host, {keepers, nullptr}), std::nullopt);

    ASSERT_FALSE(samples.all.empty());
    std::size_t asleepOverWorking = 0;
    for (const StampedSample& sample : samples.all) {
        ASSERT_EQ(sample.stamp.split.kind, SplitKind::Full);
        sums.Add(sample);
        if (sample.stamp.split.asleep > sample.stamp.split.working) ++asleepOverWorking;
    }
    EXPECT_GE(4 * asleepOverWorking, 3 * samples.all.size())
        << asleepOverWorking << " of " << samples.all.size() << ": " << SharesText(sums);
    // Of the time the thread was not kept from a CPU, most asleep.
    EXPECT_GT(sums.Asleep(), sums.Working()) << SharesText(sums);
}

}  // namespace
}  // namespace zarvel
