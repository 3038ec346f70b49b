#include "engine/run_tally.h"

#include "engine/sleep_rule.h"

namespace zarvel {

JudgedSample RunTally::Judge(const StampedSample& sample, const EvidenceDelta* evidence) {
    histogram_.Add(sample.seconds);
    lastMedian_ = histogram_.Percentile(50);
    JudgedSample judged{sample, lastMedian_, {}};
    // A sample read back from a log keeps the reason it was given.
    const bool given = sample.stamp.reason != SleepReason::None && !evidence;
    if (!given && judged.IsStall() && CauseOf(judged) == StallCause::Asleep) {
        SleepVerdict verdict = JudgeSleep(evidence, sample.stamp.split.asleep);
        judged.sample.stamp.reason = verdict.reason;
        judged.evidence = std::make_shared<const std::string>(std::move(verdict.evidence));
    }
    stalls_.Judge(judged);
    split_.Add(sample);
    return judged;
}

void RunTally::TakeJudged(const JudgedSample& judged) {
    histogram_.Add(judged.sample.seconds);
    lastMedian_ = judged.median;
    stalls_.Judge(judged.sample, judged.median);
    split_.Add(judged.sample);
}

void RunTally::Clear() {
    histogram_.Clear();
    stalls_.Clear();
    split_.Clear();
    lastMedian_ = 0.0;
}

}  // namespace zarvel
