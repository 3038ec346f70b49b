#include "chart/sample_chart.h"

#include "base/decimal_text.h"
#include "base/number.h"
#include "base/verify.h"

namespace zarvel {

std::optional<RowCount> RowCount::ForWidth(double width) {
    std::optional<std::int16_t> count = RoundToInt16(width + 1.0);
    if (!count || *count < 1) return std::nullopt;
    return RowCount(*count);
}

void SetRowCount(ChartRows& rows, RowCount count) { rows.SetRowCount(count.Value()); }

void LayOutRows(ChartRows& rows, double width) {
    std::optional<RowCount> count = RowCount::ForWidth(width);
    VERIFY(count && count->Value() <= rows.RowCount());
    for (int row = 1; row <= count->Value(); ++row) {
        rows.SetLabel(row, row - 1);
        rows.ClearValue(row);
    }
}

void PushSample(ChartRows& rows, Sample sample, const RowStamp& stamp) {
    rows.ShiftIn(DecimalValue(sample), stamp);
}

std::string ClipboardText(const ChartRows& rows, std::string_view decimalPoint) {
    std::string text;
    text.reserve(static_cast<std::size_t>(rows.RowCount()) * 16);
    for (int row = 1; row <= rows.RowCount(); ++row) {
        text += rows.LabelTextAt(row);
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
        const double label = rows.LabelAt(row);
        cells.label = std::isnan(label) ? row - 1 : label;
        if (double value = rows.ValueAt(row); ChartRows::IsSample(value)) cells.value = value;
    }
    return sheet;
}

}  // namespace zarvel
