#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace zarvel {

// How the chart marks a row: not at all, or as a stall of one of the causes
// it draws apart, the rest of the causes together as "other". Which rows are
// stalls is decided where the rows are filled (PushSample in sample_chart.h).
enum class StallMark : std::uint8_t { None, Working, WaitingForCpu, Asleep, Other };
inline constexpr std::array<StallMark, 4> kStallMarks{StallMark::Working, StallMark::WaitingForCpu,
                                                      StallMark::Asleep, StallMark::Other};

// The legend's name of a mark: "stall: working", "stall: waiting for a CPU",
// "stall: asleep", "stall: other"; empty for none.
std::string_view MarkName(StallMark mark);

}  // namespace zarvel
