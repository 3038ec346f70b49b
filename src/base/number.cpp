#include "base/number.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace zarvel {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// from_chars reports a result it cannot hold without telling overflow from
// underflow; the decimal magnitude of the digits does.
double OutOfRangeMagnitude(std::string_view intDigits, std::string_view fracDigits, long long exponent) {
    std::size_t lead = intDigits.find_first_not_of('0');
    long long magnitude;
    if (lead != std::string_view::npos) {
        magnitude = static_cast<long long>(intDigits.size() - lead) + exponent;
    } else {
        std::size_t fracLead = fracDigits.find_first_not_of('0');
        if (fracLead == std::string_view::npos) return 0.0;
        magnitude = exponent - static_cast<long long>(fracLead);
    }
    return magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
}

template <typename Int>
std::optional<Int> RoundHalfEven(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    double floor = std::floor(value);
    double fraction = value - floor;  // exact: floor and value are close doubles
    double rounded = floor;
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(floor, 2.0) != 0.0)) rounded = floor + 1.0;
    if (rounded < static_cast<double>(std::numeric_limits<Int>::min()) ||
        rounded > static_cast<double>(std::numeric_limits<Int>::max())) {
        return std::nullopt;
    }
    return static_cast<Int>(rounded);
}

}  // namespace

ScannedNumber ScanLeadingNumber(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;

    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const std::size_t mantissaStart = i;
    std::size_t intStart = i;
    while (i < text.size() && IsDigit(text[i])) ++i;
    std::string_view intDigits = text.substr(intStart, i - intStart);
    std::string_view fracDigits;
    if (i < text.size() && text[i] == '.') {
        std::size_t fracStart = i + 1;
        std::size_t j = fracStart;
        while (j < text.size() && IsDigit(text[j])) ++j;
        fracDigits = text.substr(fracStart, j - fracStart);
        if (!intDigits.empty() || !fracDigits.empty()) i = j;
    }
    if (intDigits.empty() && fracDigits.empty()) return {};

    long long exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        bool expNegative = false;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) {
            expNegative = text[j] == '-';
            ++j;
        }
        if (j < text.size() && IsDigit(text[j])) {
            for (; j < text.size() && IsDigit(text[j]); ++j) {
                if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[j] - '0');
            }
            if (expNegative) exponent = -exponent;
            i = j;
        }
    }

    // Only the characters checked above reach from_chars, which takes no '+'
    // and no locale.
    std::string_view number = text.substr(mantissaStart, i - mantissaStart);
    double value = 0.0;
    auto [end, error] =
        std::from_chars(number.data(), number.data() + number.size(), value, std::chars_format::general);
    if (error == std::errc::result_out_of_range) {
        value = OutOfRangeMagnitude(intDigits, fracDigits, exponent);
    } else if (error != std::errc() || end != number.data() + number.size()) {
        return {};
    }
    return {negative ? -value : value, i};
}

double ParseLeadingNumber(std::string_view text) { return ScanLeadingNumber(text).value; }

std::optional<double> ParseWholeNumber(std::string_view text) {
    ScannedNumber scanned = ScanLeadingNumber(text);
    if (scanned.length == 0 || !std::isfinite(scanned.value)) return std::nullopt;
    for (std::size_t i = scanned.length; i < text.size(); ++i) {
        if (!IsBlank(text[i])) return std::nullopt;
    }
    return scanned.value;
}

std::optional<double> ParseTypedNumber(std::string_view text, std::string_view localePoint) {
    if (std::optional<double> plain = ParseWholeNumber(text)) return plain;
    if (localePoint.empty() || localePoint == "." || text.find('.') != std::string_view::npos)
        return std::nullopt;
    const std::size_t at = text.find(localePoint);
    if (at == std::string_view::npos || text.find(localePoint, at + 1) != std::string_view::npos)
        return std::nullopt;
    std::string c(text.substr(0, at));
    c += '.';
    c += text.substr(at + localePoint.size());
    return ParseWholeNumber(c);
}

std::optional<std::int16_t> RoundToInt16(double value) { return RoundHalfEven<std::int16_t>(value); }
std::optional<std::int32_t> RoundToInt32(double value) { return RoundHalfEven<std::int32_t>(value); }

}  // namespace zarvel
