#include "chart/run_alignment.h"

#include "base/local_time.h"

namespace zarvel {
namespace {

using TimePoint = RunAlignment::TimePoint;

std::optional<TimePoint> PointOf(const RunSummary& run, AlignPoint point) {
    if (point == AlignPoint::Starts) return run.First();
    if (run.Stalls().empty()) return std::nullopt;
    return run.Stalls().front().sample.stamp.when;
}

}  // namespace

AlignmentOrReason AlignRuns(const RunSummary& a, std::string_view nameA, const RunSummary& b,
                            std::string_view nameB, AlignPoint point) {
    const std::optional<TimePoint> atA = PointOf(a, point);
    const std::optional<TimePoint> atB = PointOf(b, point);
    if (atA && atB) {
        RunAlignment alignment;
        alignment.point = point;
        alignment.a = *atA;
        alignment.b = *atB;
        alignment.shift = std::chrono::duration_cast<std::chrono::nanoseconds>(*atA - *atB);
        return {alignment, {}};
    }
    // A run without a sample has no stall either: the sample is what it lacks.
    const bool emptyA = !a.First(), emptyB = !b.First();
    if (emptyA || emptyB) {
        if (emptyA && emptyB) return {std::nullopt, "neither run has a sample yet"};
        return {std::nullopt, std::string(emptyA ? nameA : nameB) + " has no sample yet"};
    }
    if (!atA && !atB) return {std::nullopt, "neither run has a stall"};
    return {std::nullopt, std::string(!atA ? nameA : nameB) + " has no stall"};
}

std::string AlignmentText(const RunAlignment& alignment) {
    if (alignment.point == AlignPoint::Starts) return "aligned at their starts";
    return "aligned at their first stalls, A's at " + TimeOfDayText(alignment.a) + " and B's at " +
           TimeOfDayText(alignment.b);
}

}  // namespace zarvel
