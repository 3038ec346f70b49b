#pragma once

#include <chrono>
#include <string>
#include <utility>

namespace zarvel {

// "2026-12-16T14:03:12.345+01:00": local time, milliseconds rounded down, the
// zone's offset (ISO 8601); "+00:00", never "Z". The same in every locale.
void AppendLocalTime(std::string& out, std::chrono::system_clock::time_point when);
std::string LocalTimeText(std::chrono::system_clock::time_point when);

// "2026-12-16 14:03:12.345": the same local time for a person or a sheet,
// without the zone.
std::string LocalDateTimeText(std::chrono::system_clock::time_point when);

// The same local time as a spreadsheet's date number: days since 1899-12-30
// 00:00, the time of day, milliseconds and all, as the fraction.
double LocalSerialDays(std::chrono::system_clock::time_point when);

// "14:03:12.345": the time of day of the same.
std::string TimeOfDayText(std::chrono::system_clock::time_point when);

// The times of day of a span's two ends with as few decimals as tell them
// apart, one at least and three at most: "14:03:12.3" and "14:03:14.5",
// "14:03:12.312" and "14:03:12.319"; rounded down, as TimeOfDayText is.
std::pair<std::string, std::string> SpanEndsText(std::chrono::system_clock::time_point from,
                                                 std::chrono::system_clock::time_point to);

}  // namespace zarvel
