#include "chart/readout.h"

#include <ctime>

#include "base/decimal_text.h"
#include "base/duration_text.h"
#include "base/verify.h"

namespace zarvel {
namespace {

void AppendTwoDigits(std::string& out, int value) {
    out += static_cast<char>('0' + value / 10);
    out += static_cast<char>('0' + value % 10);
}

}  // namespace

std::string MillisecondTimeOfDay(std::chrono::system_clock::time_point when) {
    const auto inMilliseconds = std::chrono::floor<std::chrono::milliseconds>(when);
    const auto inSeconds = std::chrono::floor<std::chrono::seconds>(inMilliseconds);
    const time_t wholeSeconds = static_cast<time_t>(inSeconds.time_since_epoch().count());
    struct tm local {};
    // Every time a system_clock can hold lies within the years time_t covers.
    const struct tm* converted = ::localtime_r(&wholeSeconds, &local);
    VERIFY(converted != nullptr);
    const int milliseconds = static_cast<int>((inMilliseconds - inSeconds).count());

    std::string text;
    text.reserve(12);
    AppendTwoDigits(text, local.tm_hour);
    text += ':';
    AppendTwoDigits(text, local.tm_min);
    text += ':';
    AppendTwoDigits(text, local.tm_sec);
    text += '.';
    text += static_cast<char>('0' + milliseconds / 100);
    AppendTwoDigits(text, milliseconds % 100);
    return text;
}

std::string GroupedText(long long value, std::string_view groupSeparator) {
    const std::string digits = DecimalText(value);
    const std::size_t first = digits.front() == '-' ? 1 : 0;
    std::string text = digits.substr(0, first);
    for (std::size_t i = first; i < digits.size(); ++i) {
        if (i > first && (digits.size() - i) % 3 == 0) text += groupSeparator;
        text += digits[i];
    }
    return text;
}

std::string ReadoutText(std::string_view rowLabel, double value, const SampleStamp& stamp,
                        std::string_view decimalPoint, std::string_view groupSeparator,
                        std::string_view between) {
    std::string text;
    if (!ChartRows::IsSample(value) || stamp.run <= 0) {
        text += "row ";
        text += rowLabel;
        text += between;
        text += ChartRows::IsSample(value) ? DurationText(value, decimalPoint) : "no sample";
        return text;
    }
    text += "run ";
    text += GroupedText(stamp.run, groupSeparator);
    text += between;
    text += "sample ";
    text += GroupedText(stamp.number, groupSeparator);
    text += between;
    text += MillisecondTimeOfDay(stamp.when);
    text += between;
    text += DurationText(value, decimalPoint);
    return text;
}

std::string RowReadout(const ChartRows& rows, int row, std::string_view decimalPoint,
                       std::string_view groupSeparator, std::string_view between) {
    std::string label = rows.LabelTextAt(row);
    if (label.empty()) label = DecimalText(row - 1);
    return ReadoutText(label, rows.ValueAt(row), rows.StampAt(row), decimalPoint, groupSeparator, between);
}

}  // namespace zarvel
