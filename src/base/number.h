#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zarvel {

// The number at the start of a text, as far as it reaches.
struct ScannedNumber {
    double value = 0.0;
    std::size_t length = 0;  // characters used, leading blanks included; 0 when none
};

// Reads the number at the start of `text`: leading blanks, an optional sign,
// digits with an optional fraction and an optional exponent. The first
// character that does not fit ends the number. "inf", "nan" and hexadecimal
// are not numbers here. A number too large for a double gives +/-infinity, one
// too small gives zero.
ScannedNumber ScanLeadingNumber(std::string_view text);

// The lenient conversion the settings go through: never fails, ignores what
// follows the number, and gives 0 for a text that does not begin with one.
double ParseLeadingNumber(std::string_view text);

// A text that is one finite number and nothing else (blanks around it allowed).
std::optional<double> ParseWholeNumber(std::string_view text);

// A number as typed on the command line, the same in every locale: the C
// form (ParseWholeNumber: "12.5", "1e3") always, and with the locale's
// decimal sign `localePoint` where it cannot be read otherwise: "12,5" is
// 12.5 when the sign is ",", a text holding no '.' and the sign once. Empty
// for anything else ("abc", "12abc", "1,2,3", "1.2,5").
std::optional<double> ParseTypedNumber(std::string_view text, std::string_view localePoint);

// Round to the nearest integer, halves to the even neighbour. Empty when the
// result lies outside the type's range or the value is not finite.
std::optional<std::int16_t> RoundToInt16(double value);
std::optional<std::int32_t> RoundToInt32(double value);

}  // namespace zarvel
