#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "base/sample.h"

namespace zarvel {

// What the kernel's scheduler statistics of one thread say,
// /proc/thread-self/schedstat: "run_ns wait_ns timeslices".
struct SchedStat {
    std::int64_t runNanoseconds = 0;   // time on a CPU (sum_exec_runtime)
    std::int64_t waitNanoseconds = 0;  // time runnable in the run queue, not running (run_delay)
    std::int64_t timeslices = 0;       // times the thread got a CPU
};

// The three numbers of the file's line; nullopt for anything else.
std::optional<SchedStat> ParseSchedStat(std::string_view text);

// Where the cycles read the thread's times: the thread itself, or a script in
// the tests.
class ThreadStatistics {
public:
    virtual ~ThreadStatistics() = default;
    // The monotonic clock, the one the samples are read from, in ns.
    virtual std::int64_t NowNanoseconds() = 0;
    // The thread's time on a CPU so far, in ns, from its CPU clock: read only
    // where the scheduler's statistics cannot be. nullopt when the clock
    // cannot be read: the sample then has no split (SplitKind::None).
    virtual std::optional<std::int64_t> CpuNanoseconds() = 0;
    // The thread's scheduler statistics now; nullopt where they cannot be read.
    virtual std::optional<SchedStat> SchedStatNow() = 0;
};

// The statistics of the thread that made it: /proc/thread-self/schedstat,
// opened once, here, and kept open (the file stands for the thread that opened
// it, whichever thread reads it later), and CLOCK_THREAD_CPUTIME_ID.
class OwnThreadStatistics : public ThreadStatistics {
public:
    OwnThreadStatistics();
    // Another file in place of /proc/thread-self/schedstat, for the tests.
    explicit OwnThreadStatistics(const char* schedStatPath);
    ~OwnThreadStatistics() override;
    OwnThreadStatistics(const OwnThreadStatistics&) = delete;
    OwnThreadStatistics& operator=(const OwnThreadStatistics&) = delete;

    // Whether the file was opened: a kernel without scheduler statistics has none.
    bool HasSchedStat() const { return fd_ >= 0; }

    std::int64_t NowNanoseconds() override;
    std::optional<std::int64_t> CpuNanoseconds() override;
    // One pread of the file. A line of three zeros, as a kernel that keeps no
    // such statistics gives, counts as none: a running thread has had a CPU.
    std::optional<SchedStat> SchedStatNow() override;

private:
    int fd_ = -1;
};

// One reading of a thread's times.
struct ThreadTimes {
    std::int64_t at = 0;      // the monotonic clock, ns
    std::int64_t cpu = 0;     // on a CPU so far, ns: schedstat's, or the CPU clock's where it has none
    std::int64_t wait = 0;    // waiting for a CPU so far, ns; 0 when not known
    std::int64_t slices = 0;  // times the thread got a CPU so far; 0 when not known
    bool waitKnown = false;   // whether wait and slices come from schedstat
    bool cpuKnown = true;     // false when neither schedstat nor the CPU clock could be read
};

// Splits each sample into working, waiting for a CPU and asleep, from one
// reading just before its first clock reading and one just after its second,
// never inside the timed interval. Where schedstat can be read, a reading is
// schedstat then the monotonic clock, nothing else: the thread's CPU clock
// would end a time slice at the reading and hide the very stalls it is there
// to explain. Unchanged `slices` means the whole sample was working; else
// waiting is the difference of the waits less what lies outside the
// interval, working is schedstat's run cut to what is left, and asleep the
// rest. Without schedstat the CPU clock is read after the clock on both
// sides, and a sample has its CPU time alone. The measured reasons:
// docs/design.md, "The split's readings".
class SplitClock {
public:
    // The calling thread's own statistics.
    SplitClock();
    explicit SplitClock(std::unique_ptr<ThreadStatistics> statistics);

    // The reading before the interval and the one after it: the same one.
    ThreadTimes Before() { return Read(); }
    ThreadTimes After() { return Read(); }

    // `seconds` read between `before` and `after`, split. Full when both
    // readings have schedstat, else WorkingOnly: the CPU time alone, waiting
    // and asleep not told apart.
    static SampleSplit SplitOf(const ThreadTimes& before, const ThreadTimes& after, Sample seconds);

private:
    ThreadTimes Read();

    std::unique_ptr<ThreadStatistics> statistics_;
};

}  // namespace zarvel
