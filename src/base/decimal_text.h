#pragma once

#include <string>

namespace zarvel {

// A measured write time in seconds.
using Sample = float;

// "0", "300", "-5": no blank, no leading zeros.
std::string DecimalText(long long value);

// The shortest text that reads back to the same single-precision number.
std::string SampleText(Sample sample);

// The shortest text that reads back to the same double.
std::string ValueText(double value);

}  // namespace zarvel
