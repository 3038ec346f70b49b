#include "base/decimal_text.h"

#include <array>
#include <charconv>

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

}  // namespace zarvel
