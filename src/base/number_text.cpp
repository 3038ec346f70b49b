#include "base/number_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/decimal_text.h"
#include "base/verify.h"

namespace zarvel {
namespace {

// Room for the 309 digits of the largest double, a sign, a point and 20 places.
using Buffer = std::array<char, 340>;

// A text that std::to_chars wrote with '.' for its point, in the reader's
// signs: the point replaced, the whole part's digits grouped, "-0" as "0".
std::string InSigns(std::string_view plain, NumberSigns signs) {
    std::string_view sign;
    if (!plain.empty() && plain.front() == '-') {
        sign = "-";
        plain.remove_prefix(1);
        if (plain.find_first_not_of("0.") == std::string_view::npos) sign = {};
    }
    const std::size_t point = plain.find('.');
    const std::string_view whole = plain.substr(0, point);
    std::string text(sign);
    for (std::size_t i = 0; i < whole.size(); ++i) {
        if (i > 0 && (whole.size() - i) % 3 == 0) text += signs.groupSeparator;
        text += whole[i];
    }
    if (point != std::string_view::npos) {
        text += signs.decimalPoint;
        text += plain.substr(point + 1);
    }
    return text;
}

std::string Fixed(double value, int places) {
    Buffer buffer{};
    char* end =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, places)
            .ptr;
    return std::string(buffer.data(), end);
}

void DropTrailingZeros(std::string& text) {
    if (text.find('.') == std::string::npos) return;
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
}

// The value rounded to a whole number of `unit`s where the text gives it
// whole, as the reader sees it: what decides the unit of a byte size.
double ShownMagnitude(double value, int digits) {
    const RoundedDigits rounded = SignificantDigits(value, digits);
    if (rounded.exponent >= digits - 1) return std::round(std::abs(value));
    return std::abs(value);
}

template <std::size_t N>
std::string InBinaryUnits(double bytes, const std::array<std::string_view, N>& units, NumberSigns signs) {
    if (!std::isfinite(bytes)) return SignificantText(bytes, 3, signs) + " " + std::string(units[0]);
    std::size_t unit = 0;
    while (ShownMagnitude(bytes, 3) >= 1024 && unit + 1 < units.size()) {
        bytes /= 1024;
        ++unit;
    }
    return SignificantText(bytes, 3, signs) + " " + std::string(units[unit]);
}

}  // namespace

RoundedDigits SignificantDigits(double value, int digits) {
    VERIFY(std::isfinite(value) && digits >= 1 && digits <= 17);
    if (value == 0.0) return {std::string(static_cast<std::size_t>(digits), '0'), 0};
    Buffer buffer{};
    char* end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), std::abs(value),
                              std::chars_format::scientific, digits - 1)
                    .ptr;
    // "d.dde-XX", or "de+XX" for one digit.
    const std::string_view text(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
    const std::size_t e = text.find('e');
    RoundedDigits rounded;
    for (char c : text.substr(0, e))
        if (c != '.') rounded.digits += c;
    std::string_view exponent = text.substr(e + 1);
    if (exponent.front() == '+') exponent.remove_prefix(1);
    std::from_chars(exponent.data(), exponent.data() + exponent.size(), rounded.exponent);
    return rounded;
}

std::string WholeText(long long value, NumberSigns signs) {
    std::array<char, 24> buffer{};
    char* end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value).ptr;
    return InSigns(std::string_view(buffer.data(), static_cast<std::size_t>(end - buffer.data())), signs);
}

std::string SignificantText(double value, int digits, NumberSigns signs) {
    VERIFY(digits >= 1 && digits <= 17);
    if (std::isnan(value)) return "-";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    const RoundedDigits rounded = SignificantDigits(value, digits);
    // From 10^(digits - 1) on the rounded value has no places left: whole.
    const int places = std::max(0, digits - 1 - rounded.exponent);
    std::string text = Fixed(value, places);
    DropTrailingZeros(text);
    return InSigns(text, signs);
}

std::string FixedText(double value, int places, NumberSigns signs) {
    VERIFY(places >= 0 && places <= 20);
    if (std::isnan(value)) return "-";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    return InSigns(Fixed(value, places), signs);
}

std::string RuleSideText(double value, double rule, NumberSigns signs) {
    constexpr int kMostPlaces = 6;
    // A quotient a rounding error short of the rule is taken as on it: a
    // sample of exactly ten times its reference reads "10.0", not "9.999999".
    if (!std::isfinite(value) || !(value < rule * (1 - 1e-12))) return FixedText(value, 1, signs);
    for (int places = 1; places <= kMostPlaces; ++places) {
        const std::string text = Fixed(value, places);
        double shown = 0;
        std::from_chars(text.data(), text.data() + text.size(), shown);
        if (shown < rule) return InSigns(text, signs);
    }
    // Closer to the rule than a millionth: cut rather than round.
    const double scale = std::pow(10.0, kMostPlaces);
    return InSigns(Fixed(std::floor(value * scale) / scale, kMostPlaces), signs);
}

std::string ByteSizeText(double bytes, NumberSigns signs) {
    static constexpr std::array<std::string_view, 7> kUnits = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    return InBinaryUnits(bytes, kUnits, signs);
}

std::string ByteRateText(double bytesPerSecond, NumberSigns signs) {
    static constexpr std::array<std::string_view, 7> kUnits = {"B/s",   "KiB/s", "MiB/s", "GiB/s",
                                                               "TiB/s", "PiB/s", "EiB/s"};
    return InBinaryUnits(bytesPerSecond, kUnits, signs);
}

std::string FileRateText(double filesPerSecond, NumberSigns signs) {
    return SignificantText(filesPerSecond, 3, signs) + " files/s";
}

std::string ShortestText(double value, NumberSigns signs) {
    std::string text = ValueText(value);
    PutDecimalPoint(text, signs.decimalPoint);
    return text;
}

std::string ShortestText(Sample value, NumberSigns signs) {
    std::string text = SampleText(value);
    PutDecimalPoint(text, signs.decimalPoint);
    return text;
}

std::string PlainText(double value, NumberSigns signs) {
    std::string text = PlainValueText(value);
    PutDecimalPoint(text, signs.decimalPoint);
    return text;
}

std::string ShortestOfWidened(double value, NumberSigns signs) {
    if (std::isfinite(value) && std::abs(value) <= std::numeric_limits<Sample>::max()) {
        const auto narrow = static_cast<Sample>(value);
        if (static_cast<double>(narrow) == value) return ShortestText(narrow, signs);
    }
    return ShortestText(value, signs);
}

}  // namespace zarvel
