#include "base/duration_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "base/decimal_text.h"
#include "base/number.h"
#include "base/number_text.h"
#include "base/verify.h"

namespace zarvel {
namespace {

constexpr int kExactPowers = 22;  // 10^22 is the largest power of ten a double holds exactly

double PowerOfTen(int exponent) {
    static const std::array<double, kExactPowers + 1> powers = [] {
        std::array<double, kExactPowers + 1> table{};
        double power = 1.0;
        for (double& entry : table) {
            entry = power;
            power *= 10.0;
        }
        return table;
    }();
    return exponent <= kExactPowers ? powers[exponent] : std::pow(10.0, exponent);
}

// digits * 10^exponent, correctly rounded wherever the powers are exact.
double Scaled(double digits, int exponent) {
    if (exponent >= 0) return digits * PowerOfTen(exponent);
    if (-exponent <= 308) return digits / PowerOfTen(-exponent);
    return digits * std::pow(10.0, exponent);
}

int ExponentOfUnit(TimeUnit unit) {
    switch (unit) {
        case TimeUnit::Microseconds:
            return -6;
        case TimeUnit::Milliseconds:
            return -3;
        case TimeUnit::Seconds:
            return 0;
    }
    VERIFY(false);
    return 0;
}

TimeUnit UnitForDecimalExponent(int exponent) {
    if (exponent < -3) return TimeUnit::Microseconds;
    if (exponent < 0) return TimeUnit::Milliseconds;
    return TimeUnit::Seconds;
}

}  // namespace

TimeUnit UnitFor(double seconds) {
    const double magnitude = std::abs(seconds);
    if (magnitude < 1e-3) return TimeUnit::Microseconds;
    if (magnitude < 1.0) return TimeUnit::Milliseconds;
    return TimeUnit::Seconds;
}

double SecondsPer(TimeUnit unit) { return Scaled(1.0, ExponentOfUnit(unit)); }

std::string_view UnitSymbol(TimeUnit unit) {
    switch (unit) {
        case TimeUnit::Microseconds:
            return "\xC2\xB5s";
        case TimeUnit::Milliseconds:
            return "ms";
        case TimeUnit::Seconds:
            return "s";
    }
    VERIFY(false);
    return {};
}

DurationLayout LayoutOf(double seconds) {
    VERIFY(std::isfinite(seconds));
    if (seconds == 0.0) return {TimeUnit::Microseconds, 0};
    const int exponent = SignificantDigits(seconds, 3).exponent;
    const TimeUnit unit = UnitForDecimalExponent(exponent);
    const int place = exponent - ExponentOfUnit(unit);  // of the first digit, in the unit
    return {unit, std::max(0, 2 - place)};
}

std::string DurationTextIn(double seconds, DurationLayout layout, std::string_view decimalPoint) {
    VERIFY(std::isfinite(seconds) && layout.places >= 0 && layout.places <= 20);
    const double inUnit = seconds / SecondsPer(layout.unit);
    std::array<char, 330> buffer{};
    char* end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), inUnit, std::chars_format::fixed,
                              layout.places)
                    .ptr;
    std::string text(buffer.data(), end);
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0') text.pop_back();
        if (text.back() == '.') text.pop_back();
    }
    if (text == "-0") text = "0";
    PutDecimalPoint(text, decimalPoint);
    text += ' ';
    text += UnitSymbol(layout.unit);
    return text;
}

std::string DurationText(double seconds, std::string_view decimalPoint) {
    VERIFY(std::isfinite(seconds));
    if (seconds == 0.0) return "0 " + std::string(UnitSymbol(TimeUnit::Microseconds));

    // Three correctly rounded digits and the decimal exponent of the first,
    // which picks the unit.
    const auto [digits, exponent] = SignificantDigits(seconds, 3);

    const TimeUnit unit = UnitForDecimalExponent(exponent);
    const int place = exponent - ExponentOfUnit(unit);  // of the first digit, in the unit
    std::string whole;
    std::string fraction;
    if (place >= 2) {
        whole = digits + std::string(static_cast<std::size_t>(place - 2), '0');
    } else if (place >= 0) {
        whole = digits.substr(0, static_cast<std::size_t>(place) + 1);
        fraction = digits.substr(static_cast<std::size_t>(place) + 1);
    } else {
        whole = "0";
        fraction = std::string(static_cast<std::size_t>(-place - 1), '0') + digits;
    }
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();

    std::string text = seconds < 0.0 ? "-" : "";
    text += whole;
    if (!fraction.empty()) {
        text += decimalPoint;
        text += fraction;
    }
    text += ' ';
    text += UnitSymbol(unit);
    return text;
}

double RoundStep(double rough) {
    VERIFY(rough > 0.0 && std::isfinite(rough));
    // log10 may land a hair on the wrong side of a power of ten; the steps of
    // the decades around it are tried in rising order.
    const int decade = static_cast<int>(std::floor(std::log10(rough)));
    double step = rough;
    for (int exponent = decade - 1; exponent <= decade + 2; ++exponent) {
        for (double tenths : {10.0, 20.0, 25.0, 50.0}) {
            step = Scaled(tenths, exponent - 1);
            if (step >= rough) return step;
        }
    }
    return step;
}

std::string TickText(double value, double step, std::string_view decimalPoint) {
    VERIFY(std::isfinite(value) && step > 0.0 && std::isfinite(step));
    int places = 0;
    for (; places < 15; ++places) {
        const double scaled = step * PowerOfTen(places);
        if (std::abs(scaled - std::round(scaled)) <= 1e-9 * scaled) break;
    }
    // Room for the 309 digits of the largest double, a sign, a point and the places.
    std::array<char, 330> buffer{};
    char* end =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, places)
            .ptr;
    std::string text(buffer.data(), end);
    if (text.front() == '-' && text.find_first_not_of("0.", 1) == std::string::npos) text.erase(0, 1);
    PutDecimalPoint(text, decimalPoint);
    return text;
}

std::optional<double> ParseDurationText(std::string_view text, std::string_view localePoint) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    // The unit is what follows the last digit or point.
    const std::size_t lastDigit = text.find_last_of("0123456789.");
    if (lastDigit == std::string_view::npos) return std::nullopt;
    std::string_view unit = text.substr(lastDigit + 1);
    while (!unit.empty() && blank(unit.front())) unit.remove_prefix(1);
    double perUnit = 1.0;  // 1 / seconds per unit, so that "1ms" is the double nearest 0.001
    if (unit == "ms") {
        perUnit = 1e3;
    } else if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xCE\xBCs") {  // µ (micro sign or Greek mu)
        perUnit = 1e6;
    } else if (unit != "s" && !unit.empty()) {
        return std::nullopt;
    }
    std::string_view number = text.substr(0, lastDigit + 1);
    if (number.empty()) return std::nullopt;
    std::optional<double> value = ParseTypedNumber(number, localePoint);
    if (!value || *value < 0) return std::nullopt;
    return *value / perUnit + 0.0;  // -0 reads as 0
}

}  // namespace zarvel
