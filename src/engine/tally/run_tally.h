#pragma once

#include "engine/machine/evidence_reading.h"
#include "engine/sample_consumer.h"
#include "engine/tally/sample_histogram.h"
#include "engine/tally/sample_split.h"
#include "engine/tally/slow_deletes.h"
#include "engine/tally/stall_watch.h"

namespace zarvel {

// The figures of a run since its Start, sample by sample: its histogram, its
// stalls, judged against its reference (the 25th percentile,
// kReferencePercentile) and its stall floor as each sample comes and counted
// by cause, its largest samples, the sums of its samples' splits, and the
// deletes of its files with the slow ones.
class RunTally : public SampleConsumer {
public:
    // Counts the sample and judges it against the reference with it counted.
    // An asleep stall gets its reason (SampleStamp::reason) and its evidence
    // from JudgeSleep with `evidence`, what changed around it (nullptr: not
    // read).
    JudgedSample Judge(const StampedSample& sample, const EvidenceDelta* evidence = nullptr);
    [[nodiscard]] std::optional<RunError> Take(const StampedSample& sample) override {
        (void)Judge(sample);
        return std::nullopt;
    }
    // The delete of the sample judged last: judged as a delete, and its time
    // kept beside what the stalls keep of that sample.
    void NoteDelete(const StampedSample& sample);
    [[nodiscard]] std::optional<RunError> TakeDelete(const StampedSample& sample) override {
        NoteDelete(sample);
        return std::nullopt;
    }
    // Who else was writing around the stall judged last (sample.others), onto
    // what the stalls keep of it.
    void NoteOthers(const StampedSample& sample) { stalls_.NoteOthers(sample); }
    // Counts a sample judged before, against the reference and the floor it
    // was judged by, so that a part of a run keeps the run's stalls.
    void TakeJudged(const JudgedSample& judged);
    // Empties the figures; the stall floor stays.
    void Clear();

    // The least a stall takes, seconds (>= 0); kDefaultStallFloor until set.
    void SetStallFloor(double seconds) {
        stalls_.SetFloor(seconds);
        deletes_.SetFloor(seconds);
    }
    double StallFloor() const { return stalls_.Floor(); }

    const SampleHistogram& Histogram() const { return histogram_; }
    const StallWatch& Stalls() const { return stalls_; }
    const SplitSums& Split() const { return split_; }
    const SlowDeletes& Deletes() const { return deletes_; }
    // The reference the last sample was judged against; 0 before the first.
    double LastReference() const { return lastReference_; }

private:
    SampleHistogram histogram_;
    StallWatch stalls_;
    SplitSums split_;
    SlowDeletes deletes_;
    double lastReference_ = 0.0;
};

}  // namespace zarvel
