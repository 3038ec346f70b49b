#include "app/probe_keeper.h"

namespace zarvel {

std::optional<std::string> ProbeKeeper::Take(const StampedSample& sample) {
    metrics_.Observe(sample.seconds);
    const JudgedSample judged{sample, tally_.LastMedian()};
    if (judged.IsStall()) metrics_.CountStall(CauseOf(judged));
    return std::nullopt;
}

}  // namespace zarvel
