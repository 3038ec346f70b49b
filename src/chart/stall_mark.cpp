/*
 * Gives the chart legend's text for each stall mark, empty for an unmarked row.
 */
#include "chart/stall_mark.h"

#include "base/verify.h"

namespace zarvel {

std::string_view MarkName(StallMark mark) {
    switch (mark) {
        case StallMark::None:
            return {};
        case StallMark::Working:
            return "stall: working";
        case StallMark::WaitingForCpu:
            return "stall: waiting for a CPU";
        case StallMark::Asleep:
            return "stall: asleep";
        case StallMark::Other:
            return "stall: other";
    }
    // Reached only by a value outside the five declared marks.
    VERIFY(false);
    return {};
}

}  // namespace zarvel
