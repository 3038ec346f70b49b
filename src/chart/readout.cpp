#include "chart/readout.h"

#include "base/decimal_text.h"
#include "base/duration_text.h"
#include "base/local_time.h"
#include "engine/tally/sleep_reason.h"
#include "report/others_text.h"
#include "report/phase_text.h"
#include "report/split_text.h"

namespace zarvel {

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
    text += TimeOfDayText(stamp.when);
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

std::string RowSplitReadout(const ChartRows& rows, int row, std::string_view decimalPoint) {
    const double value = rows.ValueAt(row);
    if (!ChartRows::IsSample(value)) return {};
    // The float nearest the decimal value is the sample itself.
    const SampleStamp& stamp = rows.StampAt(row);
    std::string text = SplitPartsText({static_cast<Sample>(value), stamp}, decimalPoint);
    if (!text.empty() && stamp.reason != SleepReason::None)
        text += " (" + std::string(ReasonText(stamp.reason)) + ")";
    return text;
}

std::string OthersReadout(const OtherWriters& others, std::string_view decimalPoint) {
    return "around it: " + OthersText(others, {decimalPoint});
}

std::string RowOthersReadout(const ChartRows& rows, int row, std::string_view decimalPoint) {
    if (!ChartRows::IsSample(rows.ValueAt(row))) return {};
    const std::shared_ptr<const OtherWriters>& others = rows.OthersAt(row);
    return others ? OthersReadout(*others, decimalPoint) : std::string();
}

std::string RowPhaseReadout(const ChartRows& rows, int row, std::string_view decimalPoint,
                            std::string_view between) {
    const double value = rows.ValueAt(row);
    if (!ChartRows::IsSample(value)) return {};
    // The float nearest the decimal value is the sample itself.
    return PhasesText({static_cast<Sample>(value), rows.StampAt(row)}, decimalPoint, between);
}

}  // namespace zarvel
