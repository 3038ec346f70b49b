#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/clock.h"

namespace zarvel {

// A stretch of the monotonic clock in nanoseconds, [start, end): the kernel's
// bpf_ktime_get_ns and Clock::now() read the same clock (CLOCK_MONOTONIC).
struct MonotonicSpan {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    double Seconds() const { return end > start ? static_cast<double>(end - start) / 1e9 : 0.0; }
};

// A sample's timed interval: sample `sample` of its run, between its two clock readings.
struct SampleInterval {
    long long sample = 0;
    MonotonicSpan span;
};

// `time` on the monotonic clock, in nanoseconds.
std::uint64_t MonotonicNanoseconds(Clock::time_point time);
SampleInterval IntervalOf(long long sample, Clock::time_point t0, Clock::time_point t1);

// Where one sleep belongs: the interval (an index into the intervals given)
// it overlaps most, the first of equal ones, and the seconds of that overlap;
// no interval, and the sleep's whole length, where it overlaps none. A sleep
// of no length belongs to the interval it lies in, ends included; else an
// interval's end is not in it.
struct SleepShare {
    std::optional<std::size_t> interval;
    double seconds = 0;
};

// One share for each of `sleeps`, in their order. `intervals` are sorted by
// start and do not overlap, as a run's samples are.
std::vector<SleepShare> AttributeSleeps(std::span<const MonotonicSpan> sleeps,
                                        std::span<const SampleInterval> intervals);

}  // namespace zarvel
