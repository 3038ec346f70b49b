#include "engine/run_tally.h"

namespace zarvel {

JudgedSample RunTally::Judge(const StampedSample& sample) {
    histogram_.Add(sample.seconds);
    lastMedian_ = histogram_.Percentile(50);
    stalls_.Judge(sample, lastMedian_);
    split_.Add(sample);
    return {sample, lastMedian_};
}

void RunTally::NoteDelete(const StampedSample& sample) {
    stalls_.NoteDelete(sample);
    (void)deletes_.Judge(sample);
}

void RunTally::TakeJudged(const JudgedSample& judged) {
    histogram_.Add(judged.sample.seconds);
    lastMedian_ = judged.median;
    stalls_.Judge(judged.sample, judged.median);
    split_.Add(judged.sample);
}

void RunTally::Clear() {
    deletes_.Clear();
    histogram_.Clear();
    stalls_.Clear();
    split_.Clear();
    lastMedian_ = 0.0;
}

}  // namespace zarvel
