#include "app/probe_consumer.h"

#include "base/decimal_text.h"

namespace zarvel {

void ProbeConsumer::Take(const JudgedSample& judged) {
    metrics_.Observe(DecimalValue(judged.sample.seconds));
    if (!judged.IsStall()) return;
    metrics_.CountStall(CauseOf(judged), judged.sample.stamp.reason);
    if (stalls_) stalls_->Add(folder_, judged);
}

}  // namespace zarvel
