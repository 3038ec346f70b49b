#pragma once

#include <optional>
#include <string>

#include "base/sample.h"

namespace zarvel {

// Whatever takes a run's samples as they come: its figures, the log, the
// window's chart, the terminal's lines. The run knows them only through this.
class SampleConsumer {
public:
    virtual ~SampleConsumer() = default;

    // One sample, in the order taken; a message ends the run with it.
    [[nodiscard]] virtual std::optional<std::string> Take(const StampedSample& sample) = 0;
};

}  // namespace zarvel
