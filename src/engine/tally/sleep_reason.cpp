#include "engine/tally/sleep_reason.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/decimal_text.h"
#include "base/verify.h"

namespace zarvel {

std::string_view ReasonId(SleepReason reason) {
    switch (reason) {
        case SleepReason::None:
            return {};
        case SleepReason::Device:
            return "device";
        case SleepReason::Writeback:
            return "writeback";
        case SleepReason::Journal:
            return "journal";
        case SleepReason::Memory:
            return "memory";
        case SleepReason::Server:
            return "server";
        case SleepReason::Unexplained:
            return "unexplained";
    }
    VERIFY(false);
    return {};
}

std::string_view ReasonText(SleepReason reason) {
    switch (reason) {
        case SleepReason::None:
            return {};
        case SleepReason::Device:
            return "the disk";
        case SleepReason::Writeback:
            return "write-back";
        case SleepReason::Journal:
            return "the journal";
        case SleepReason::Memory:
            return "memory";
        case SleepReason::Server:
            return "the server";
        case SleepReason::Unexplained:
            return "unexplained";
    }
    VERIFY(false);
    return {};
}

std::string ReasonsText(const ReasonCounts& counts) {
    std::vector<std::size_t> order;
    for (std::size_t reason = 1; reason < counts.size(); ++reason) {
        if (counts[reason] > 0) order.push_back(reason);
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return counts[a] > counts[b]; });
    std::string text;
    for (std::size_t reason : order) {
        if (!text.empty()) text += ", ";
        text += DecimalText(counts[reason]) + " ";
        text += ReasonText(static_cast<SleepReason>(reason));
    }
    return text;
}

}  // namespace zarvel
