#include "engine/judged_sample.h"

#include <utility>

#include "base/verify.h"

namespace zarvel {

std::string_view CauseText(StallCause cause) {
    switch (cause) {
        case StallCause::Working:
            return "working";
        case StallCause::WaitingForCpu:
            return "waiting for a CPU";
        case StallCause::Asleep:
            return "asleep";
        case StallCause::Unexplained:
            return "unexplained";
        case StallCause::NotToldApart:
            return "waiting or asleep, not told apart";
        case StallCause::NotMeasured:
            return "not measured";
    }
    VERIFY(false);
    return {};
}

StallCause CauseOf(const JudgedSample& judged) {
    const SampleSplit& split = judged.sample.stamp.split;
    if (split.kind == SplitKind::None) return StallCause::NotMeasured;
    const double excess = static_cast<double>(judged.sample.seconds) - judged.reference;
    if (!(excess > 0)) return StallCause::Unexplained;
    // A part holds half when twice it reaches the excess: exact in double for
    // float parts, so that exactly half counts.
    const auto holdsHalf = [excess](float part) { return 2.0 * static_cast<double>(part) >= excess; };
    if (split.kind == SplitKind::WorkingOnly) {
        return holdsHalf(split.working) ? StallCause::Working : StallCause::NotToldApart;
    }
    const std::pair<float, StallCause> parts[] = {{split.working, StallCause::Working},
                                                  {split.waiting, StallCause::WaitingForCpu},
                                                  {split.asleep, StallCause::Asleep}};
    const std::pair<float, StallCause>* largest = nullptr;
    for (const auto& part : parts) {
        if (holdsHalf(part.first) && (!largest || part.first > largest->first)) largest = &part;
    }
    return largest ? largest->second : StallCause::Unexplained;
}

}  // namespace zarvel
