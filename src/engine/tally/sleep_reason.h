#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "base/sample.h"

namespace zarvel {

inline constexpr std::size_t kSleepReasons = 7;  // SleepReason's values, None included

// The asleep stalls of a run by reason, indexed by SleepReason.
using ReasonCounts = std::array<long long, kSleepReasons>;

// The id of the log, the JSON and the probe's label: "device", "writeback",
// "journal", "memory", "server", "unexplained"; empty for None.
std::string_view ReasonId(SleepReason reason);

// For people, after a count: "the disk", "write-back", "the journal",
// "memory", "the server", "unexplained"; empty for None.
std::string_view ReasonText(SleepReason reason);

// The reasons of the asleep stalls, largest count first (of equal ones in the
// order of SleepReason), those with none left out: "7 the disk, 2 the
// journal"; empty for none.
std::string ReasonsText(const ReasonCounts& counts);

}  // namespace zarvel
