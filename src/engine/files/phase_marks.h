#pragma once

#include "base/clock.h"
#include "base/sample.h"

namespace zarvel {

// The clock readings between the calls of one test file's life, read inside
// the timed interval: after the open (with the create), after the writes
// (the buffer handed to the system) and after the flush to the disk (the same
// as `written` without sync, so that nothing is read for it). With the two
// outer readings of the sample they give its phases.
struct PhaseMarks {
    Clock::time_point opened{}, written{}, flushed{};
};

// The phases of a sample timed from `t0` to `t1`, each the difference of two
// readings in whole nanoseconds: they add up to t1 - t0 exactly in
// nanoseconds, and as floats to the sample within float rounding (a part in
// ten million), so that no rest is left to hand out. A reading out of order
// (none should be) counts as the one before it.
SamplePhases PhasesOf(Clock::time_point t0, const PhaseMarks& marks, Clock::time_point t1);

}  // namespace zarvel
