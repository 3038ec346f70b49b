#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/decimal_text.h"
#include "base/sample.h"

namespace zarvel {

// The JSON that Zarvel prints is built as one of these, its keys in the
// order they are set (Debian's nlohmann-json3-dev).
using Json = nlohmann::ordered_json;

// A sample (a float) as the number its shortest text stands for, so that the
// JSON says 0.0123 and not the widened 0.012299999594688416.
inline double JsonSample(Sample sample) { return DecimalValue(sample); }

// `value` on one line, without blanks: each number as the shortest text that
// reads back to it (whole numbers without a point: 10, not 10.0; a NaN or
// an infinity as null), each string as JsonString writes it. The library's
// own dump is not used: it writes 10.0 for 10 and 0.0001 where the
// shortest text is 1e-04, escapes a line feed as \n, and refuses or
// rewrites bytes that are not UTF-8 in its own way.
std::string JsonText(const Json& value);

// `text` as a JSON string, quotes included: '"', '\\' and the control
// characters escaped (as \u00XX), every byte that is not part of a UTF-8
// character as \ufffd, the rest as it is.
std::string JsonString(std::string_view text);

}  // namespace zarvel
