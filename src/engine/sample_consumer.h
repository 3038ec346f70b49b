#pragma once

#include <optional>

#include "base/sample.h"
#include "engine/run_outcome.h"

namespace zarvel {

// Whatever keeps a run's samples as they come, before they are shown: its
// figures, the log. The run knows them only through this.
class SampleConsumer {
public:
    virtual ~SampleConsumer() = default;

    // One sample, in the order taken; an error ends the run with it.
    [[nodiscard]] virtual std::optional<RunError> Take(const StampedSample& sample) = 0;
    // The sample taken last, again, once its file is deleted (deleteSeconds
    // set) or kept (NaN), or once the run ends before its delete (NaN): after
    // Take in the same cycle, before its fourth pump. An error ends the run.
    [[nodiscard]] virtual std::optional<RunError> TakeDelete(const StampedSample& sample) {
        (void)sample;
        return std::nullopt;
    }
};

}  // namespace zarvel
