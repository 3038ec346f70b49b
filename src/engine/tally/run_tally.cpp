#include "engine/tally/run_tally.h"

#include "engine/tally/sleep_rule.h"

namespace zarvel {

JudgedSample RunTally::Judge(const StampedSample& sample, const EvidenceDelta* evidence) {
    histogram_.Add(sample.seconds);
    lastReference_ = histogram_.Percentile(kReferencePercentile);
    JudgedSample judged{sample, lastReference_, stalls_.Floor(), {}};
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

void RunTally::NoteDelete(const StampedSample& sample) {
    stalls_.NoteDelete(sample);
    (void)deletes_.Judge(sample);
}

void RunTally::TakeJudged(const JudgedSample& judged) {
    histogram_.Add(judged.sample.seconds);
    lastReference_ = judged.reference;
    stalls_.Judge(judged);
    split_.Add(judged.sample);
}

void RunTally::Clear() {
    deletes_.Clear();
    histogram_.Clear();
    stalls_.Clear();
    split_.Clear();
    lastReference_ = 0.0;
}

}  // namespace zarvel
