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
    // The thread's time on a CPU so far, in ns.
    virtual std::int64_t CpuNanoseconds() = 0;
    // The thread's time waiting for a CPU so far, in ns; nullopt where it
    // cannot be read.
    virtual std::optional<std::int64_t> WaitNanoseconds() = 0;
};

// The statistics of the thread that made it: CLOCK_THREAD_CPUTIME_ID, and
// /proc/thread-self/schedstat opened once, here, and kept open (the file
// stands for the thread that opened it, whichever thread reads it later).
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
    std::int64_t CpuNanoseconds() override;
    std::optional<std::int64_t> WaitNanoseconds() override;

private:
    int fd_ = -1;
};

// One reading of a thread's times.
struct ThreadTimes {
    std::int64_t at = 0;    // the monotonic clock, ns
    std::int64_t cpu = 0;   // on a CPU so far, ns
    std::int64_t wait = 0;  // waiting for a CPU so far, ns; 0 when not known
    bool waitKnown = false;
};

// Splits each sample into working, waiting for a CPU and asleep, from one
// reading just before its first clock reading and one just after its second,
// never inside the timed interval.
//
// Measured on this machine (kernel 6.18): schedstat's run_ns of a thread that
// is running lags its CPU clock by 0.1-0.3 ms typically and up to 2.3 ms (it
// is brought up to date at a tick or a switch), while CLOCK_THREAD_CPUTIME_ID
// brings it up to date first and is exact to the moment; so working comes from
// the CPU clock. The wait (run_delay) grows only when the thread gets a CPU
// again, so when the thread reads it itself it is complete: it is taken from
// schedstat.
//
// What is exact is the split of the span between the two readings, if all
// three are read at one moment. They cannot be, and the readings themselves
// are where the thread is most often switched out: the CPU clock's system
// call brings the scheduler's accounts up to date, which ends a used-up time
// slice, so the thread is often put back in the queue on its way out of it.
// With the wait taken as its plain difference, such a wait of a few ms
// outside the interval landed in 1 of 12 samples of a thread sharing its CPU.
// So each reading also reads the monotonic clock, in this order:
//   before: wait, clock, CPU clock  | t0 ... t1 |  after: CPU clock, clock, wait
// A switch on the way out of a CPU-clock call lies between the wait and the
// clock of the same reading on both sides, so it counts in the span and in
// the wait alike; the CPU time between a clock and its CPU clock (the entry
// and the exit of that call, under a µs) is the one error left. Asleep is the
// span less working and waiting, which needs no reading inside the interval:
// nothing in the readings sleeps. Working is the CPU time, cut to what the
// sample leaves, and waiting the rest of the sample.
class SplitClock {
public:
    // The calling thread's own statistics.
    SplitClock();
    explicit SplitClock(std::unique_ptr<ThreadStatistics> statistics);

    ThreadTimes Before();
    ThreadTimes After();

    // `seconds` read between `before` and `after`, split. Full when both
    // readings have the wait, else WorkingOnly: the CPU time alone, waiting
    // and asleep not told apart.
    static SampleSplit SplitOf(const ThreadTimes& before, const ThreadTimes& after, Sample seconds);

private:
    std::unique_ptr<ThreadStatistics> statistics_;
};

}  // namespace zarvel
