#pragma once

#include <string>
#include <string_view>

#include "base/sample.h"

namespace zarvel {

// "0", "300", "-5": no blank, no leading zeros.
std::string DecimalText(long long value);

// The shortest text that reads back to the same single-precision number.
std::string SampleText(Sample sample);

// The double that the sample's shortest text stands for: 0.0123, not
// 0.012299999594688416. The number a person reads, copies and pastes.
double DecimalValue(Sample sample);

// The shortest text that reads back to the same double.
std::string ValueText(double value);

// Puts `decimalPoint` (the user's locale's, "," in German) in place of the
// point of a number's text.
void PutDecimalPoint(std::string& text, std::string_view decimalPoint);

// The same as ValueText without an exponent where one is not needed (from 1e-6 to below
// 1e15), for a setting shown to people or written to a column: "100000", not
// "1e+05"; "0.5".
std::string PlainValueText(double value);

}  // namespace zarvel
