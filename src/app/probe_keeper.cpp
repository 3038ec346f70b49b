#include "app/probe_keeper.h"

namespace zarvel {

void ProbeKeeper::Take(const JudgedSample& judged) {
    metrics_.Observe(judged.sample.seconds);
    if (judged.IsStall()) metrics_.CountStall(CauseOf(judged), judged.sample.stamp.reason);
}

}  // namespace zarvel
