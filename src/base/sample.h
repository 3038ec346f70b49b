#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

#include "base/other_writers.h"

namespace zarvel {

// A measured write time in seconds: the difference of two clock readings.
using Sample = float;

// How a sample's time was spent, in seconds: working on a CPU, waiting for
// a CPU (runnable, but another thread had it) and asleep (blocked on the
// disk, a lock or the kernel's write throttling). The three add up to the
// sample. Measured by CycleLoop around each timed file (engine/machine/split_clock.h).
enum class SplitKind : std::uint8_t {
    None,         // not measured: the parts hold nothing
    Full,         // all three parts measured
    WorkingOnly,  // the thread's scheduler statistics could not be read: only
                  // `working` is measured, waiting and asleep are not told
                  // apart; `waiting` and `asleep` hold 0 and mean nothing
};

struct SampleSplit {
    float working = 0, waiting = 0, asleep = 0;  // seconds
    SplitKind kind = SplitKind::None;

    // Working, waiting for a CPU and asleep, each where it was measured:
    // working unless there is no split, the other two with the split in full.
    std::array<std::optional<float>, 3> MeasuredParts() const {
        const bool full = kind == SplitKind::Full;
        return {kind != SplitKind::None ? std::optional(working) : std::nullopt,
                full ? std::optional(waiting) : std::nullopt, full ? std::optional(asleep) : std::nullopt};
    }
};

// Where a sample's time went in the test file's life, in seconds, each from
// the monotonic clock between the calls: the open (with the create), the
// writes, the flush to the disk (with sync; else 0) and the close. The four
// add up to the sample. Not measured: all 0.
struct SamplePhases {
    float open = 0, write = 0, flush = 0, close = 0;
    bool measured = false;
};

// What an asleep stall waited for, judged from the system's evidence read
// around its interval. None for a sample that is not an asleep stall.
enum class SleepReason : std::uint8_t { None, Device, Writeback, Journal, Memory, Server, Unexplained };

// Where a sample came from: what the chart keeps beside it, the log writes
// and the saved samples carry.
struct SampleStamp {
    // The wall clock read just before the timed interval's first clock
    // reading, outside it; the sample ended its seconds later. Every time
    // shown (readout, Stalls…, the log's `time`, the JSON, the terminal) is it.
    std::chrono::system_clock::time_point when{};  // when the sample began
    long long run = 0;                             // from 1 for each start of the program
    long long number = 0;                          // the sample's number in its run, from 1
    double sizeKilobytes = 0.0;                    // the size setting as read
    std::uint32_t folder = 0;                      // index into the list of test folders used
    bool sync = false;                             // each file flushed to the disk before its close
    SampleSplit split{};                           // how the sample's time was spent
    SamplePhases phases{};                         // where in the file's life the time went
    // The delete of the sample's file, timed outside the sample; NaN where the
    // file was kept or the delete was not timed.
    float deleteSeconds = std::numeric_limits<float>::quiet_NaN();
    SleepReason reason = SleepReason::None;  // for an asleep stall
};

// The phases' names, in the order of a file's life: open, write, flush, close.
inline constexpr std::array<const char*, 4> kPhaseNames{"open", "write", "flush", "close"};

// The open, the writes, the flush and the close of `stamp`'s sample, each
// where it was measured: none without phases, the flush only with sync.
inline std::array<std::optional<float>, 4> MeasuredPhases(const SampleStamp& stamp) {
    const SamplePhases& p = stamp.phases;
    if (!p.measured) return {};
    return {p.open, p.write, stamp.sync ? std::optional(p.flush) : std::nullopt, p.close};
}

// The delete's time where it was timed.
inline std::optional<float> MeasuredDelete(const SampleStamp& stamp) {
    if (!(stamp.deleteSeconds >= 0)) return std::nullopt;  // NaN: kept, or not timed
    return stamp.deleteSeconds;
}

// One sample as the run hands it on.
struct StampedSample {
    Sample seconds = 0;
    SampleStamp stamp;
    // For a stall, who else was writing around it (see OtherWriters); else
    // none. Shared, so that the consumers and the chart keep a pointer each.
    std::shared_ptr<const OtherWriters> others{};
};

}  // namespace zarvel
