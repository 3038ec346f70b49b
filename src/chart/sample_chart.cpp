#include "chart/sample_chart.h"

#include <cassert>

#include "base/number.h"

namespace zarvel {

std::optional<RowCount> RowCount::ForWidth(double width) {
    std::optional<std::int16_t> count = RoundToInt16(width + 1.0);
    if (!count || *count < 1) return std::nullopt;
    return RowCount(*count);
}

void SetRowCount(ChartRows& rows, RowCount count) {
    [[maybe_unused]] std::optional<ChartRefusal> refusal = rows.SetRowCount(count.Value());
    assert(!refusal);
}

void LayOutRows(ChartRows& rows, double width) {
    std::optional<RowCount> count = RowCount::ForWidth(width);
    assert(count && count->Value() <= rows.RowCount());
    for (int row = 1; row <= count->Value(); ++row) {
        [[maybe_unused]] std::optional<ChartRefusal> refusal = rows.SetRow(row);
        assert(!refusal);
        rows.SetRowLabel(DecimalText(row - 1));
        refusal = rows.SetData("");
        assert(!refusal);
    }
}

void PushSample(ChartRows& rows, Sample sample, const RowStamp& stamp) {
    [[maybe_unused]] std::optional<ChartRefusal> refusal = rows.ShiftIn(SampleText(sample), stamp);
    assert(!refusal);  // a difference of two clock readings is a finite number
}

std::string ClipboardText(const ChartRows& rows, std::string_view decimalPoint) {
    std::string text;
    text.reserve(static_cast<std::size_t>(rows.RowCount()) * 16);
    for (int row = 1; row <= rows.RowCount(); ++row) {
        text += rows.LabelAt(row);
        text += '\t';
        double value = rows.ValueAt(row);
        if (ChartRows::IsSample(value)) {
            std::string number = ValueText(value);
            PutDecimalPoint(number, decimalPoint);
            text += number;
        }
        text += '\n';
    }
    return text;
}

std::vector<SheetRow> SheetRows(const ChartRows& rows) {
    std::vector<SheetRow> sheet(static_cast<std::size_t>(rows.RowCount()));
    for (int row = 1; row <= rows.RowCount(); ++row) {
        SheetRow& cells = sheet[static_cast<std::size_t>(row - 1)];
        cells.label = ParseWholeNumber(rows.LabelAt(row)).value_or(row - 1);
        if (double value = rows.ValueAt(row); ChartRows::IsSample(value)) cells.value = value;
    }
    return sheet;
}

}  // namespace zarvel
