#include "base/decimal_text.h"

#include <array>
#include <charconv>
#include <cmath>

#include "base/verify.h"

namespace zarvel {
namespace {

template <typename T>
std::string ShortestText(T value) {
    std::array<char, 64> buffer{};
    auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return std::string(buffer.data(), result.ptr);
}

}  // namespace

std::string DecimalText(long long value) { return ShortestText(value); }
std::string SampleText(Sample sample) { return ShortestText(sample); }
std::string ValueText(double value) { return ShortestText(value); }

double DecimalValue(Sample sample) {
    std::array<char, 32> buffer{};
    const char* end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), sample).ptr;
    double value = 0.0;
    auto read = std::from_chars(buffer.data(), end, value);
    VERIFY(read.ec == std::errc() && read.ptr == end);
    return value;
}

void PutDecimalPoint(std::string& text, std::string_view decimalPoint) {
    if (std::size_t point = text.find('.'); point != std::string::npos) text.replace(point, 1, decimalPoint);
}

std::string PlainValueText(double value) {
    const double magnitude = std::abs(value);
    if (value != 0 && !(magnitude >= 1e-6 && magnitude < 1e15)) return ValueText(value);
    std::array<char, 64> buffer{};
    auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
    return std::string(buffer.data(), result.ptr);
}

}  // namespace zarvel
