#include "engine/run_tally.h"

namespace zarvel {

JudgedSample RunTally::Judge(const StampedSample& sample) {
    histogram_.Add(sample.seconds);
    lastReference_ = histogram_.Percentile(kReferencePercentile);
    stalls_.Judge(sample, lastReference_);
    split_.Add(sample);
    return {sample, lastReference_, stalls_.Floor()};
}

void RunTally::NoteDelete(const StampedSample& sample) {
    stalls_.NoteDelete(sample);
    (void)deletes_.Judge(sample);
}

void RunTally::TakeJudged(const JudgedSample& judged) {
    histogram_.Add(judged.sample.seconds);
    lastReference_ = judged.median;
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
