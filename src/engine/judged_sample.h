#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/sample.h"

namespace zarvel {

// A stall: a sample at least this many times the run's reference at the
// moment it was taken, and at least the stall floor.
inline constexpr double kStallFactor = 10.0;

// The least a stall takes, whatever the reference: without it a run of tiny
// files, whose samples take tens of microseconds, has a "stall" at every
// small hiccup. Set with --stall-floor and in the chart's menu.
inline constexpr double kDefaultStallFloor = 0.001;  // seconds

// The percentile of the run so far that a sample is judged against: the
// typical time of the run's faster samples. Why not the median: the samples
// of a disk that throttles now and then fall into two groups, and the median
// jumps between them as their shares change from run to run; the 25th
// percentile stays with the faster group while it holds more than a quarter
// of the samples (docs/design.md, "The stall reference and the floor").
inline constexpr double kReferencePercentile = 25.0;

// Whether `seconds` is a stall against the run's `reference` when it was
// judged, and at least `floor` seconds; there is none before the run has a
// reference.
inline bool IsStall(Sample seconds, double reference, double floor = kDefaultStallFloor) {
    return reference > 0 && seconds >= kStallFactor * reference && seconds >= floor;
}

// A sample with what it was judged against.
struct JudgedSample {
    StampedSample sample;
    // The reference the sample was judged by: the run's 25th percentile when
    // it was taken (kReferencePercentile), seconds.
    double reference = 0;
    // The stall floor the sample was judged with, seconds.
    double floor = kDefaultStallFloor;
    // For an asleep stall, what its reason (sample.stamp.reason) was judged
    // from: "vda busy 24 of 25 ms; 3 writes, 1 flush"; else none. Shared, so
    // that a run's listed stalls carry a pointer each, not a string.
    std::shared_ptr<const std::string> evidence{};
    // For a stall, who else was writing around it; else none (the same
    // pointer as sample.others).
    const OtherWriters* Others() const { return sample.others.get(); }
    std::string_view Evidence() const { return evidence ? std::string_view(*evidence) : std::string_view(); }
    double TimesReference() const { return reference > 0 ? sample.seconds / reference : 0.0; }
    bool IsStall() const { return zarvel::IsStall(sample.seconds, reference, floor); }
};

// Where a stall's time went: the part of its split (working, waiting for a
// CPU, asleep) that holds at least half of its excess over the reference, the
// excess being its seconds less the reference; of two such parts the larger, of
// equal ones the first in this order. Unexplained when no part holds half,
// and for a sample with no excess (nothing to explain). With only the CPU
// time measured: working when it holds half, else waiting or asleep, not told
// apart. NotMeasured for a sample without a split.
enum class StallCause : std::uint8_t {
    Working,
    WaitingForCpu,
    Asleep,
    Unexplained,
    NotToldApart,
    NotMeasured
};
inline constexpr std::size_t kStallCauses = 6;

// "working", "waiting for a CPU", "asleep", "unexplained", "waiting or
// asleep, not told apart", "not measured".
std::string_view CauseText(StallCause cause);

StallCause CauseOf(const JudgedSample& judged);

// The stalls of a run by cause, indexed by StallCause.
using CauseCounts = std::array<long long, kStallCauses>;

}  // namespace zarvel
