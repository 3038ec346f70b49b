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

#include "engine/run/cycle_loop.h"
#include "engine/tally/run_tally.h"
#include "engine/tally/sample_split.h"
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
class BoundedHost : public RunObserver {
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
    std::optional<RunError> Show(const JudgedSample&) override { return std::nullopt; }

private:
    CycleLoop& loop_;
    long long maxCycles_;
    SteadyClock::time_point end_;
    std::function<bool()> enough_;
};

class Samples : public SampleConsumer {
public:
    std::vector<StampedSample> all;
    std::optional<RunError> Take(const StampedSample& sample) override {
        all.push_back(sample);
        return std::nullopt;
    }
};

bool HasSchedStat() { return OwnThreadStatistics().HasSchedStat(); }

bool InMemory(const fs::path& folder) {
    struct statfs where {};
    return ::statfs(folder.c_str(), &where) == 0 && static_cast<long>(where.f_type) == kTmpfsMagic;
}

// Where files go whose writes must not wait for a disk: /dev/shm where it
// is in memory and ours to write, else the temporary folder. On a machine
// whose other work keeps the disk busy, a write into the page cache over a
// disk may sleep until written back, a stall that no CPU explains.
fs::path InMemoryParent() {
    const fs::path shm = "/dev/shm";
    if (InMemory(shm) && ::access(shm.c_str(), W_OK | X_OK) == 0) return shm;
    return fs::temp_directory_path();
}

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

    FolderUnder dir(InMemoryParent());
    ASSERT_FALSE(dir.path().empty());
    TestFolder folder;
    ASSERT_FALSE(folder.Open(dir.path()));
    CycleLoop loop;  // made on this thread, pinned: it reads this thread's times
    RunTally tally;
    constexpr long long kEnoughStalls = 60;
    BoundedHost host(loop, 100'000, std::chrono::seconds(30),
                     [&] { return tally.Stalls().Stalls() >= kEnoughStalls; });
    SampleConsumer* consumers[] = {&tally};
    // Files of 256 kB: ten times their median stays well under the spinner's
    // time slice, whatever the file system; with the default 2000 kB files a
    // tmpfs under load makes ten medians as long as a slice, and a wait for
    // the CPU no stall.
    loop.Prepare(folder, 16384);
    ASSERT_FALSE(loop.RunCycles(folder, nullptr, {16384, 256, false, 1, 0}, host, {nullptr, consumers}));

    const long long stalls = tally.Stalls().Stalls();
    ASSERT_GE(stalls, 10) << "too few stalls in " << tally.Histogram().Count() << " samples to judge";
    const long long waiting = tally.Stalls().StallsBy(StallCause::WaitingForCpu);
    EXPECT_GE(10 * waiting, 9 * stalls) << StallCountsText(tally.Stalls().ByCause());
    EXPECT_EQ(tally.Split().Count(SplitKind::Full), tally.Histogram().Count());
}

// Each file flushed to a real disk: every flush waits for the disk, asleep,
// and the sleeps are a real part of the run beside the thread's own work. On a machine that
// other work keeps busy (this one, at a load of 7 on two CPUs) the thread
// woken from that wait then waits for a CPU, often longer than it slept
// (66-90 % of such a run's time here); so asleep is held against working, the
// thread's own part, not against the whole sample. Which part is the larger
// in one sample is the disk's speed against the CPU's: under a load of 50 on
// eight CPUs only 11 of 40 samples slept longer than they worked, while the
// run slept 62 % of its time and worked 10 %; in a chroot under such a load
// the run once slept 68 ms and worked 73 ms.
TEST(SplitOnThisMachine, FilesFlushedToADiskSleepAtEveryFlush) {
    if (!HasSchedStat()) GTEST_SKIP() << "this kernel has no /proc/thread-self/schedstat";
    const fs::path parent = "/var/tmp";
    struct statfs where {};
    if (::statfs(parent.c_str(), &where) != 0) GTEST_SKIP() << parent << " cannot be looked at";
    if (InMemory(parent)) GTEST_SKIP() << parent << " is in memory (tmpfs), not on a disk";
    FolderUnder dir(parent);
    if (dir.path().empty()) GTEST_SKIP() << "no folder can be made in " << parent;
    TestFolder folder;
    ASSERT_FALSE(folder.Open(dir.path()));
    CycleLoop loop;
    Samples samples;
    SplitSums sums;
    BoundedHost host(loop, 40, std::chrono::seconds(30), [] { return false; });
    SampleConsumer* consumers[] = {&samples};
    // 512 kB files, each flushed to the disk before its close.
    ASSERT_FALSE(loop.RunCycles(folder, nullptr, {32768, 512, true, 1, 0}, host, {nullptr, consumers}));

    ASSERT_FALSE(samples.all.empty());
    std::size_t slept = 0;
    for (const StampedSample& sample : samples.all) {
        ASSERT_EQ(sample.stamp.split.kind, SplitKind::Full);
        sums.Add(sample);
        if (sample.stamp.split.asleep > 0) ++slept;
    }
    EXPECT_GE(4 * slept, 3 * samples.all.size())
        << slept << " of " << samples.all.size() << " slept: " << SharesText(sums);
    // Of the time the thread was not kept from a CPU, a good part asleep.
    EXPECT_GT(4 * sums.Asleep(), sums.Working()) << SharesText(sums);
}

}  // namespace
}  // namespace zarvel
