#pragma once

#include <chrono>
#include <optional>

#include "base/other_writers.h"

namespace zarvel {

// Something that can say who else wrote to the folder's disks over a window,
// for the recorder of the machine's writers to ask after a stall, on its own
// thread: the kernel's block-layer account (engine/kernel_stacks/block_writers.h)
// with --kernel-stacks as root. Around may be called from any thread.
class WritersAccount {
public:
    virtual ~WritersAccount() = default;

    // The other processes' writes over [from, to], this process's left out;
    // empty when this account cannot tell (then the recorder's own reading
    // stands).
    virtual std::optional<OtherWriters> Around(std::chrono::system_clock::time_point from,
                                               std::chrono::system_clock::time_point to) const = 0;
};

}  // namespace zarvel
