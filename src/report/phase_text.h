#pragma once

#include <string>
#include <string_view>

#include "base/sample.h"
#include "report/run_report.h"
#include "report/text_style.h"

namespace zarvel {

// The phases of one sample, in the unit and to the places of the sample's own
// DurationText as its split is, so that they add up as the eye reads them,
// and its file's delete in its own unit, since it lies outside the sample:
// "open 0.1 ms · write 2.3 ms · flush — · close 0.2 ms · delete 100 µs",
// `none` for what was not measured (the flush without sync, the delete of a
// kept file), the parts joined by `between`. Empty for a sample without
// phases.
std::string PhasesText(const StampedSample& sample, std::string_view decimalPoint = ".",
                       std::string_view between = " · ", std::string_view none = "—");

// "2 slow deletes ≥ 10 × median delete 0.1 ms": the caption's and the
// summary's line of the run's slow deletes, in the style's signs; empty when
// the run had none.
std::string SlowDeletesLine(const RunReport& report, const TextStyle& style);

}  // namespace zarvel
