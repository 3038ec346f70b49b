#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "chart/run_summary.h"

namespace zarvel {

// Where two runs are made to coincide when the second is laid over the first
// on one time axis: their first samples, or their first stalls.
enum class AlignPoint { Starts, FirstStalls };

// The second run (B) laid over the first (A): B's time `b` is drawn at A's
// time `a`, so that every time of B is drawn `shift` later than it was
// (shift = a - b, negative when B came after A).
struct RunAlignment {
    using TimePoint = RunSummary::TimePoint;
    AlignPoint point = AlignPoint::Starts;
    TimePoint a{}, b{};
    std::chrono::nanoseconds shift{0};

    // Where B's `when` is drawn on A's axis, and B's time drawn at A's `when`.
    TimePoint OnA(TimePoint when) const { return when + shift; }
    TimePoint OnB(TimePoint when) const { return when - shift; }
};

// The alignment of B to A at `point`, or why there is none: "run 2 has no
// stall", "neither run has a stall", "run 1 has no sample yet". The runs are
// called `nameA` and `nameB` in the reason. A run's first stall is the first
// the summary lists (it lists every stall from the run's start).
struct AlignmentOrReason {
    std::optional<RunAlignment> alignment;
    std::string reason;  // empty when aligned
};
AlignmentOrReason AlignRuns(const RunSummary& a, std::string_view nameA, const RunSummary& b,
                            std::string_view nameB, AlignPoint point);

// What the alignment is, for a legend: "aligned at their starts", "aligned at
// their first stalls, A's at 14:03:17.465 and B's at 15:10:05.120".
std::string AlignmentText(const RunAlignment& alignment);

}  // namespace zarvel
