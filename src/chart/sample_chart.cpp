#include "chart/sample_chart.h"

#include "base/number.h"

namespace zarvel {

std::optional<std::int16_t> RowsForWidth(double width) { return RoundToInt16(width + 1.0); }

std::optional<ChartRefusal> LayOutRows(ChartRows& rows, double width) {
    std::optional<std::int16_t> count = RowsForWidth(width);
    if (!count || *count < 1) return ChartRefusal::RowCountOutOfRange;
    for (int row = 1; row <= *count; ++row) {
        if (auto refusal = rows.SetRow(row)) return refusal;
        rows.SetRowLabel(DecimalText(row - 1));
        if (auto refusal = rows.SetData("0")) return refusal;
    }
    return std::nullopt;
}

std::optional<ChartRefusal> PushSample(ChartRows& rows, Sample sample) {
    return rows.ShiftIn(SampleText(sample));
}

std::string ClipboardText(const ChartRows& rows) {
    std::string text;
    text.reserve(static_cast<std::size_t>(rows.RowCount()) * 16);
    for (int row = 1; row <= rows.RowCount(); ++row) {
        text += rows.LabelAt(row);
        text += '\t';
        text += ValueText(rows.ValueAt(row));
        text += '\n';
    }
    return text;
}

}  // namespace zarvel
