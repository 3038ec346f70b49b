#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/sample.h"

namespace zarvel {

// The one place where a number becomes text for people: every text of the
// report, the terminal, the comparison, the tables, the window and the probe
// goes through these. They are built on std::to_chars, so the C library's
// locale has no say; the reader's signs come in as arguments.

// How the reader's locale writes a number: its decimal sign and the separator
// between groups of three digits ("," and "." in German, "." and "" in C).
// No grouping when the separator is empty.
struct NumberSigns {
    constexpr NumberSigns() = default;
    // Not explicit: {point} are the signs of a text without groups.
    constexpr NumberSigns(std::string_view point, std::string_view separator = {})
        : decimalPoint(point), groupSeparator(separator) {}

    std::string_view decimalPoint = ".";
    std::string_view groupSeparator;
};

// The correctly rounded leading digits of |value| and the decimal exponent of
// the first: 0.0257 to 3 digits is "257" and -2, 9.996 is "100" and 1.
struct RoundedDigits {
    std::string digits;
    int exponent = 0;
};
RoundedDigits SignificantDigits(double value, int digits);

// A whole number with the separator between its groups: "1234567" with ","
// is "1,234,567"; "-1,234".
std::string WholeText(long long value, NumberSigns signs = {});

// `value` to `digits` significant digits (1 to 17) without trailing zeros,
// and whole, grouped, from 10^(digits - 1) on: to 3 digits 0.0045 is
// "0.0045", 2.50 is "2.5", 9.996 is "10", 45.03 is "45", 3204.4 is "3204",
// 0 is "0", -1.234 is "-1.23". Not a number is "-", an infinity "inf" or
// "-inf".
std::string SignificantText(double value, int digits, NumberSigns signs = {});

// `value` with `places` (0 to 20) after the point, trailing zeros kept, the
// whole part grouped: 10 with 1 place is "10.0", -0.04 is "0.0". Not a number
// is "-".
std::string FixedText(double value, int places, NumberSigns signs = {});

// `value` to a tenth as FixedText gives it, but never on the far side of
// `rule` from `value`: below the rule it reads below the rule, with as many
// more places as that takes (up to 6, then cut): with the rule 10, 9.986 is
// "9.99" where a tenth would say "10.0", 22.24 is "22.2", 10 is "10.0".
std::string RuleSideText(double value, double rule, NumberSigns signs = {});

// A number of bytes in binary units (B, KiB, MiB, GiB, TiB, PiB, EiB) to three
// significant digits, the unit the one that holds the rounded value below
// 1024: "0 B", "980 B", "1 KiB" for 1023.6, "12.3 KiB", "2.4 GiB", "1 MiB" for
// 1023.99 KiB. The test files' kB are 1024 bytes, KiB in these texts.
std::string ByteSizeText(double bytes, NumberSigns signs = {});

// A rate of bytes a second in the same units: "0 B/s", "977 KiB/s",
// "6.26 GiB/s".
std::string ByteRateText(double bytesPerSecond, NumberSigns signs = {});

// Files a second to three significant digits, whole and grouped from 100 on:
// "2.5 files/s", "3204 files/s".
std::string FileRateText(double filesPerSecond, NumberSigns signs = {});

// The shortest text that reads back to the same double ("0.1", "1e-07",
// "nan"), with the reader's decimal point; no grouping.
std::string ShortestText(double value, NumberSigns signs = {});
// The same of a single-precision number, so that a sample reads back to
// itself and not to its widening: "0.00045681", not 0.00045680999755859375.
std::string ShortestText(Sample value, NumberSigns signs = {});

// The shortest text without an exponent where none is needed (from 1e-6 to
// below 1e15), as a setting is shown: "2000", "12.5", "100000"; no grouping.
std::string PlainText(double value, NumberSigns signs = {});

// The shortest text of a double that holds a single-precision number exactly
// (a sample widened) as that number's, of any other double as its own: a
// percentile taken from the samples reads as the sample it is.
std::string ShortestOfWidened(double value, NumberSigns signs = {});

}  // namespace zarvel
