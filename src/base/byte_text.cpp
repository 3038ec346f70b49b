#include "base/byte_text.h"

#include <cmath>
#include <iterator>

#include "base/decimal_text.h"

namespace zarvel {

std::string ByteText(std::uint64_t bytes) {
    static constexpr const char* kUnits[] = {"B", "kB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    while (value >= 999.5 && unit + 1 < std::size(kUnits)) {
        value /= 1000.0;
        ++unit;
    }
    // Whole numbers by hand: the C library's printf would take the locale's point.
    if (unit == 0 || value >= 99.95) return DecimalText(std::llround(value)) + " " + kUnits[unit];
    const long long tenths = std::llround(value * 10.0);
    return DecimalText(tenths / 10) + "." + DecimalText(tenths % 10) + " " + kUnits[unit];
}

}  // namespace zarvel
