#include "chart/sample_chart.h"

#include "base/decimal_text.h"
#include "base/local_time.h"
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

std::vector<SheetRow> SheetRows(const ChartRows& rows, std::span<const std::string> below) {
    std::vector<SheetRow> sheet;
    sheet.reserve(static_cast<std::size_t>(rows.RowCount()) + 2 + below.size());
    SheetRow& header = sheet.emplace_back();
    for (std::string_view name : kTableHeader) header.emplace_back(std::string(name));
    for (int row = 1; row <= rows.RowCount(); ++row) {
        SheetRow& cells = sheet.emplace_back();
        const double label = rows.LabelAt(row);
        cells.emplace_back(std::isnan(label) ? row - 1 : label);
        const double value = rows.ValueAt(row);
        if (!ChartRows::IsSample(value)) continue;
        const SampleStamp& stamp = rows.StampAt(row);
        cells.emplace_back(SheetTime{LocalSerialDays(stamp.when)});
        cells.emplace_back(static_cast<double>(stamp.run));
        cells.emplace_back(static_cast<double>(stamp.number));
        cells.emplace_back(value);
        for (std::optional<float> part : stamp.split.MeasuredParts()) {
            if (part) {
                cells.emplace_back(DecimalValue(*part));
            } else {
                cells.emplace_back(std::monostate{});
            }
        }
        while (std::holds_alternative<std::monostate>(cells.back())) cells.pop_back();
    }
    if (!below.empty()) {
        sheet.emplace_back();
        for (const std::string& line : below) sheet.push_back({SheetCell(line)});
    }
    return sheet;
}

std::string ClipboardText(const ChartRows& rows, std::string_view decimalPoint,
                          std::span<const std::string> below) {
    std::string text;
    text.reserve(static_cast<std::size_t>(rows.RowCount()) * 48);
    for (std::string_view name : kTableHeader) {
        if (name != kTableHeader.front()) text += '\t';
        text += name;
    }
    text += '\n';
    for (int row = 1; row <= rows.RowCount(); ++row) {
        text += rows.LabelTextAt(row);
        const double value = rows.ValueAt(row);
        if (ChartRows::IsSample(value)) {
            const SampleStamp& stamp = rows.StampAt(row);
            std::string seconds = ValueText(value);
            PutDecimalPoint(seconds, decimalPoint);
            for (const std::string& cell : {LocalDateTimeText(stamp.when), DecimalText(stamp.run),
                                            DecimalText(stamp.number), seconds}) {
                text += '\t';
                text += cell;
            }
            std::string parts;
            for (std::optional<float> part : stamp.split.MeasuredParts()) {
                parts += '\t';
                if (!part) continue;
                std::string number = SampleText(*part);
                PutDecimalPoint(number, decimalPoint);
                parts += number;
            }
            if (std::size_t last = parts.find_last_not_of('\t'); last != std::string::npos) {
                text.append(parts, 0, last + 1);
            }
        }
        text += '\n';
    }
    if (!below.empty()) {
        text += '\n';
        for (const std::string& line : below) {
            text += line;
            text += '\n';
        }
    }
    return text;
}

ChartSpan SpanOf(const ChartRows& rows) {
    ChartSpan span;
    for (int row = 1; row <= rows.RowCount(); ++row) {
        if (!ChartRows::IsSample(rows.ValueAt(row))) continue;
        if (span.samples++ == 0) span.oldest = rows.StampAt(row);
        span.newest = rows.StampAt(row);
    }
    return span;
}

bool OnChart(const ChartRows& rows, const SampleStamp& stamp) {
    for (int row = 1; row <= rows.RowCount(); ++row) {
        if (!ChartRows::IsSample(rows.ValueAt(row))) continue;
        const SampleStamp& at = rows.StampAt(row);
        if (at.run == stamp.run) return at.number <= stamp.number;
    }
    return false;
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

}  // namespace zarvel
