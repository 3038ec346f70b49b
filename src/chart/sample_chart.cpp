#include "chart/sample_chart.h"

#include <cmath>
#include <utility>

#include "base/decimal_text.h"
#include "base/local_time.h"
#include "base/number_text.h"
#include "base/verify.h"
#include "engine/tally/sleep_reason.h"
#include "report/others_text.h"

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

StallMark MarkOf(const JudgedSample& judged) {
    if (!judged.IsStall()) return StallMark::None;
    switch (CauseOf(judged)) {
        case StallCause::Working:
            return StallMark::Working;
        case StallCause::WaitingForCpu:
            return StallMark::WaitingForCpu;
        case StallCause::Asleep:
            return StallMark::Asleep;
        case StallCause::Unexplained:
        case StallCause::NotToldApart:
        case StallCause::NotMeasured:
            return StallMark::Other;
    }
    VERIFY(false);
    return StallMark::None;
}

void PushSample(ChartRows& rows, const JudgedSample& judged) {
    rows.ShiftIn(DecimalValue(judged.sample.seconds), judged.sample.stamp, judged.reference, MarkOf(judged),
                 judged.evidence, judged.sample.others);
}

void PushSample(ChartRows& rows, Sample sample, const SampleStamp& stamp,
                std::shared_ptr<const OtherWriters> others) {
    rows.ShiftIn(DecimalValue(sample), stamp, 0.0, StallMark::None, {}, std::move(others));
}

namespace {

// One chart row as the table gives it.
struct TableRow {
    int row = 0;                         // counted from 1
    double label = ChartRows::kNone;     // NaN for a row without a label
    double seconds = ChartRows::kNone;   // NaN for a row without a sample
    const SampleStamp* stamp = nullptr;  // null for a row without a sample
    // Working, waiting, asleep, then open, write, flush, close and delete,
    // as measured.
    std::array<std::optional<float>, 8> parts{};
    std::size_t partCount = 0;  // the parts up to the last measured one
    // What an asleep stall waited for ("the disk") and the evidence; empty
    // for any other row.
    std::string_view reason{}, evidence{};
    // Who else was writing around a stall, as OthersText gives it; empty for
    // a row without.
    std::string others{};
};

// The table in order, for `table` to write in its format: the header, a row
// per chart row, then, when there are lines below, an empty row and a row a
// line.
template <class Table>
void WalkTable(const ChartRows& rows, std::span<const std::string> below, Table& table) {
    table.Header();
    for (int row = 1; row <= rows.RowCount(); ++row) {
        TableRow line{.row = row, .label = rows.LabelAt(row), .seconds = rows.ValueAt(row)};
        if (ChartRows::IsSample(line.seconds)) {
            line.stamp = &rows.StampAt(row);
            const auto split = line.stamp->split.MeasuredParts();
            const auto phases = MeasuredPhases(*line.stamp);
            std::copy(split.begin(), split.end(), line.parts.begin());
            std::copy(phases.begin(), phases.end(), line.parts.begin() + split.size());
            line.parts.back() = MeasuredDelete(*line.stamp);
            for (std::size_t i = 0; i < line.parts.size(); ++i) {
                if (line.parts[i]) line.partCount = i + 1;
            }
            if (line.stamp->reason != SleepReason::None) {
                line.reason = ReasonText(line.stamp->reason);
                line.evidence = rows.EvidenceAt(row);
                line.partCount = line.parts.size();
            }
            if (const std::shared_ptr<const OtherWriters>& others = rows.OthersAt(row)) {
                line.others = OthersText(*others);
                line.partCount = line.parts.size();
            }
        }
        table.Row(line);
    }
    if (below.empty()) return;
    table.Gap();
    for (const std::string& text : below) table.Line(text);
}

// The label, run, number and seconds as numbers, the time as a date and
// time, the texts as texts; a row without a label by its place from 0.
struct SheetTable {
    std::vector<SheetRow> sheet;

    void Header() {
        SheetRow& header = sheet.emplace_back();
        for (std::string_view name : kTableHeader) header.emplace_back(std::string(name));
    }
    void Row(const TableRow& line) {
        SheetRow& cells = sheet.emplace_back();
        cells.emplace_back(std::isnan(line.label) ? line.row - 1 : line.label);
        if (!line.stamp) return;
        cells.emplace_back(SheetTime{LocalSerialDays(line.stamp->when)});
        cells.emplace_back(static_cast<double>(line.stamp->run));
        cells.emplace_back(static_cast<double>(line.stamp->number));
        cells.emplace_back(line.seconds);
        for (std::size_t i = 0; i < line.partCount; ++i) {
            if (line.parts[i]) {
                cells.emplace_back(DecimalValue(*line.parts[i]));
            } else {
                cells.emplace_back(std::monostate{});
            }
        }
        if (line.reason.empty() && line.others.empty()) return;
        cells.emplace_back(std::string(line.reason));
        cells.emplace_back(std::string(line.evidence));
        if (!line.others.empty()) cells.emplace_back(line.others);
    }
    void Gap() { sheet.emplace_back(); }
    void Line(const std::string& text) { sheet.push_back({SheetCell(text)}); }
};

// A line a row, the cells parted by tabs, numbers as the shortest text that
// reads back with the locale's decimal point; a row without a label has an
// empty one.
struct TextTable {
    std::string_view decimalPoint;
    std::string text;

    void Header() {
        for (std::string_view name : kTableHeader) {
            if (name != kTableHeader.front()) text += '\t';
            text += name;
        }
        text += '\n';
    }
    void Row(const TableRow& line) {
        if (!std::isnan(line.label)) text += ValueText(line.label);
        if (line.stamp) {
            const std::string seconds = ShortestText(line.seconds, {decimalPoint});
            for (const std::string& cell : {LocalDateTimeText(line.stamp->when), DecimalText(line.stamp->run),
                                            DecimalText(line.stamp->number), seconds}) {
                text += '\t';
                text += cell;
            }
            for (std::size_t i = 0; i < line.partCount; ++i) {
                text += '\t';
                if (!line.parts[i]) continue;
                text += ShortestText(*line.parts[i], {decimalPoint});
            }
            if (!line.reason.empty() || !line.others.empty()) {
                text += '\t';
                text += line.reason;
                text += '\t';
                text += line.evidence;
            }
            if (!line.others.empty()) {
                text += '\t';
                text += line.others;
            }
        }
        text += '\n';
    }
    void Gap() { text += '\n'; }
    void Line(const std::string& line) {
        text += line;
        text += '\n';
    }
};

}  // namespace

std::vector<SheetRow> SheetRows(const ChartRows& rows, std::span<const std::string> below) {
    SheetTable table;
    table.sheet.reserve(static_cast<std::size_t>(rows.RowCount()) + 2 + below.size());
    WalkTable(rows, below, table);
    return std::move(table.sheet);
}

std::string ClipboardText(const ChartRows& rows, std::string_view decimalPoint,
                          std::span<const std::string> below) {
    TextTable table{decimalPoint, {}};
    table.text.reserve(static_cast<std::size_t>(rows.RowCount()) * 48);
    WalkTable(rows, below, table);
    return std::move(table.text);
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
        if (ChartRows::IsSample(value))
            samples.push_back({static_cast<Sample>(value), rows.StampAt(row), rows.OthersAt(row)});
    }
    return samples;
}

}  // namespace zarvel
