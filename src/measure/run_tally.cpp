/*
 * Each sample enters the histogram first, so stalls are judged against a median that already
 * includes it.
 */
#include "measure/run_tally.h"

namespace zarvel {

std::optional<std::string> RunTally::Take(const StampedSample& sample) {
    histogram_.Add(sample.seconds);
    stalls_.Judge(sample, histogram_.Percentile(50));
    split_.Add(sample);
    return std::nullopt;
}

void RunTally::Clear() {
    histogram_.Clear();
    stalls_.Clear();
    split_.Clear();
}

}  // namespace zarvel
