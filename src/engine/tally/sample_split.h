#pragma once

#include "base/sample.h"
#include "engine/tally/stall_watch.h"

namespace zarvel {

// The seconds of all samples of a run, summed by part of their split, so that
// the run can say what share of its sampled time went to each: fixed memory
// and a few additions a sample. Their texts are in report/split_text.h.
class SplitSums {
public:
    void Add(const StampedSample& sample);
    void Clear() { *this = SplitSums(); }

    double Total() const { return total_; }  // all samples' seconds
    double Working() const { return working_; }
    double Waiting() const { return waiting_; }  // of the samples split in full
    double Asleep() const { return asleep_; }    // of the samples split in full
    // The rest of the samples with only their CPU time measured.
    double NotToldApart() const { return notToldApart_; }
    // All of the samples with no split.
    double NotMeasured() const { return notMeasured_; }

    // The samples of each kind.
    long long Count(SplitKind kind) const { return counts_[static_cast<std::size_t>(kind)]; }

    // `part` (one of the sums above) over Total(); 0 when there are no samples.
    double ShareOf(double part) const { return total_ > 0 ? part / total_ : 0.0; }

private:
    double total_ = 0, working_ = 0, waiting_ = 0, asleep_ = 0, notToldApart_ = 0, notMeasured_ = 0;
    long long counts_[3] = {};
};

}  // namespace zarvel
