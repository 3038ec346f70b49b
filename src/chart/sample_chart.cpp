#include "chart/sample_chart.h"

#include "base/decimal_text.h"
#include "base/verify.h"

namespace zarvel {

void SetRowCount(ChartRows& rows, RowCount count) { rows.SetRowCount(count.Value()); }

void LayOutRows(ChartRows& rows, double width) {
    std::optional<RowCount> count = RowCount::ForWidth(width);
    VERIFY(count && count->Value() <= rows.RowCount());
    for (int row = 1; row <= count->Value(); ++row) {
        rows.SetLabel(row, row - 1);
        rows.ClearValue(row);
    }
    rows.SetLaidWidth(width);
}

bool ReadyRows(ChartRows& rows, double width, RowCount count) {
    SetRowCount(rows, count);
    if (rows.LaidWidth() == width) return false;
    LayOutRows(rows, width);
    return true;
}

void PushSample(ChartRows& rows, Sample sample, const SampleStamp& stamp) {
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

std::vector<StampedSample> ChartSamples(const ChartRows& rows) {
    std::vector<StampedSample> samples;
    for (int row = 1; row <= rows.RowCount(); ++row) {
        const double value = rows.ValueAt(row);
        // The float nearest the decimal value is the sample itself.
        if (ChartRows::IsSample(value)) samples.push_back({static_cast<Sample>(value), rows.StampAt(row)});
    }
    return samples;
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
