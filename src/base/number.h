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

// Round to the nearest integer, halves to the even neighbour. Empty when the
// result lies outside the type's range or the value is not finite.
std::optional<std::int16_t> RoundToInt16(double value);
std::optional<std::int32_t> RoundToInt32(double value);

}  // namespace zarvel
