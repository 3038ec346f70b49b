#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zarvel {

enum class TimeUnit { Microseconds, Milliseconds, Seconds };

// By magnitude: microseconds below 1 ms, milliseconds below 1 s, seconds from
// 1 s on.
TimeUnit UnitFor(double seconds);
double SecondsPer(TimeUnit unit);
std::string_view UnitSymbol(TimeUnit unit);  // "µs" in UTF-8, "ms", "s"

// A duration rounded to three significant digits, in the unit that fits the
// rounded value, without trailing zeros: "250 µs", "1.5 ms", "12.3 s",
// "1 ms" for 0.9996 ms, "0 µs" for 0. `decimalPoint` takes the place of the
// point, so that a German window shows "1,5 ms". The same in every locale.
std::string DurationText(double seconds, std::string_view decimalPoint = ".");

// The unit that DurationText gives `seconds`, and the places after the point
// that its three digits take there, trailing zeros included: 25.7 ms is
// milliseconds and 1 place, 1 ms (0.9996 ms) milliseconds and 2, 250 µs
// microseconds and 0.
struct DurationLayout {
    TimeUnit unit = TimeUnit::Microseconds;
    int places = 0;
};
DurationLayout LayoutOf(double seconds);

// `seconds` in the unit of `layout` with its places at most, trailing zeros
// dropped: the parts of a sample beside its DurationText, so that they add up
// as the eye reads them ("0.2 ms" beside "25.7 ms", not "200 µs").
std::string DurationTextIn(double seconds, DurationLayout layout, std::string_view decimalPoint = ".");

// A duration as a person types it: a number, then a unit or none for
// seconds: "0.002", "2 ms", "1ms", "500us", "500 µs", "1.5s"; blanks around
// it and before the unit allowed. The number as ParseTypedNumber reads it:
// '.' as the point, and `localePoint` too where it is not ambiguous ("0,5ms"
// with ","). Empty for anything else, a negative or a number that is not
// finite.
std::optional<double> ParseDurationText(std::string_view text, std::string_view localePoint = ".");

// The smallest step not below `rough` (> 0) that is 1, 2, 2.5 or 5 times a
// power of ten. A step is the double nearest its decimal value, as the literal
// would give: RoundStep(0.2) == 0.2.
double RoundStep(double rough);

// A tick value, already in its unit, with the places that `step` needs, so
// that every tick of an axis has the same: step 0.25 gives "0.75" and "0.00",
// step 2.5 gives "7.5", step 5 gives "15". No exponent and no "-0".
std::string TickText(double value, double step, std::string_view decimalPoint = ".");

}  // namespace zarvel
