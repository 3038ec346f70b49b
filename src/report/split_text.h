#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/sample.h"
#include "engine/tally/sample_split.h"
#include "engine/tally/stall_watch.h"

namespace zarvel {

// The parts of one sample, in the unit and to the places of its own
// DurationText: "0.2 ms working · 25.3 ms waiting for a CPU · 0.2 ms asleep";
// with only the CPU time: "0.2 ms working · 25.5 ms waiting and asleep not
// told apart"; empty with no split.
std::string SplitPartsText(const StampedSample& sample, std::string_view decimalPoint = ".");

// The sample and its parts: "25.7 ms: 0.2 ms working · 25.3 ms waiting for a
// CPU · 0.2 ms asleep"; with no split the value alone, "25.7 ms".
std::string SplitText(const StampedSample& sample, std::string_view decimalPoint = ".");

// The causes that hold stalls, largest count first (of equal ones in the
// order of StallCause).
std::vector<StallCause> CausesByCount(const CauseCounts& counts);

// The stalls by cause in that order: "9 waiting for a CPU, 2 asleep, 1
// working"; empty for none.
std::string CausesText(const CauseCounts& counts);

// "12 stalls: 9 waiting for a CPU, 2 asleep, 1 working", "1 stall: 1 asleep",
// "no stalls".
std::string StallCountsText(const CauseCounts& counts);

// The share of all sampled time in each part, in whole percent that add up to
// 100 (largest remainders): "92 % working · 3 % waiting for a CPU · 5 %
// asleep". A share that is not zero but under 1 % reads "<1 %", and those
// shares hold together the whole percent their sum rounds up to: "99 % working
// · <1 % waiting for a CPU · <1 % asleep", never "100 % working" beside them.
// Waiting and asleep are given when a sample was split in full, "waiting and
// asleep not told apart" when one had its CPU time only, "not measured" when
// one had no split. Empty when there are no samples.
std::string SharesText(const SplitSums& sums);

}  // namespace zarvel
