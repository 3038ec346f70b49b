#pragma once

#include <optional>

#include "engine/judged_sample.h"
#include "engine/run_outcome.h"

namespace zarvel {

// Where a pump of the run stands: cycle n (from 1) and pump 1..4 of it.
//   1: right after the test file is closed and the end time read
//   2: after the sample is kept (the figures, the log)
//   3: after the sample is shown
//   4: after the file is deleted (or kept)
struct PumpPoint {
    long long cycle = 0;
    int pump = 0;
};

// What a run asks of the front end that drives it: whether to delete each
// file, a look at each sample once the run's tally has judged it, and the
// pumps, the only points at which anything else happens during a run.
class RunObserver {
public:
    virtual ~RunObserver() = default;
    // Read at every cycle: whether its file is deleted once its sample is shown.
    virtual bool DeleteTicked() const = 0;
    // Lets pending events run: clicks, repaints, signals, the close.
    virtual void PumpEvents(PumpPoint at) = 0;
    // The sample with the reference it was judged by; an error ends the run.
    [[nodiscard]] virtual std::optional<RunError> Show(const JudgedSample& judged) = 0;
    // The sample shown last, again, with the time its file's delete took
    // (SampleStamp::deleteSeconds, NaN when kept): after the delete, before
    // the fourth pump. Nothing else happens then.
    virtual void ShowDelete(const StampedSample& sample) { (void)sample; }
};

}  // namespace zarvel
