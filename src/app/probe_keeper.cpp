#include "app/probe_keeper.h"

#include "base/decimal_text.h"

namespace zarvel {

void ProbeKeeper::Take(const JudgedSample& judged) {
    metrics_.Observe(DecimalValue(judged.sample.seconds));
    if (judged.IsStall()) metrics_.CountStall(CauseOf(judged), judged.sample.stamp.reason);
}

}  // namespace zarvel
