#include "engine/files/phase_marks.h"

#include <algorithm>

namespace zarvel {

SamplePhases PhasesOf(Clock::time_point t0, const PhaseMarks& marks, Clock::time_point t1) {
    const Clock::time_point opened = std::max(marks.opened, t0);
    const Clock::time_point written = std::max(marks.written, opened);
    const Clock::time_point flushed = std::max(marks.flushed, written);
    const Clock::time_point closed = std::max(t1, flushed);
    return {ElapsedSeconds(t0, opened), ElapsedSeconds(opened, written), ElapsedSeconds(written, flushed),
            ElapsedSeconds(flushed, closed), true};
}

}  // namespace zarvel
