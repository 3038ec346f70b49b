#include "report/run_comparison.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "base/decimal_text.h"
#include "base/utf8.h"
#include "report/report_text.h"
#include "report/terminal_report.h"

namespace zarvel {
namespace {

// `value` (>= 0) to three digits, whole from 100 on, without trailing
// zeros; the same in every locale but for its point.
std::string ThreeDigits(double value, const TextStyle& style) {
    if (value >= 99.5) return style.Count(std::llround(value));
    const int places = value < 0.01 ? 4 : value < 10 ? 2 : 1;
    char text[64];
    const auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, places);
    std::string digits(text, written.ptr);
    digits.erase(digits.find_last_not_of('0') + 1);
    if (digits.back() == '.') digits.pop_back();
    PutDecimalPoint(digits, style.decimalPoint);
    return digits;
}

// "6.26 GiB/s", "977 KiB/s": binary units, as the test files' kB are 1024 bytes.
std::string BytesPerSecondIn(double bytes, const TextStyle& style) {
    static constexpr const char* kUnits[] = {"B/s", "KiB/s", "MiB/s", "GiB/s", "TiB/s"};
    std::size_t unit = 0;
    while (bytes >= 1023.5 && unit + 1 < std::size(kUnits)) {
        bytes /= 1024;
        ++unit;
    }
    return ThreeDigits(bytes, style) + " " + kUnits[unit];
}

std::string ValueIn(const ComparedFigure& row, double value, const TextStyle& style) {
    switch (row.unit) {
        case ComparedFigure::Unit::Count:
            return style.Count(std::llround(value));
        case ComparedFigure::Unit::Seconds:
            return DurationIn(value, style);
        case ComparedFigure::Unit::FilesPerSecond:
            return ThreeDigits(value, style) + " files/s";
        case ComparedFigure::Unit::BytesPerSecond:
            return BytesPerSecondIn(value, style);
    }
    return {};
}

const char* UnitWord(ComparedFigure::Unit unit) {
    switch (unit) {
        case ComparedFigure::Unit::Count:
            return "count";
        case ComparedFigure::Unit::Seconds:
            return "seconds";
        case ComparedFigure::Unit::FilesPerSecond:
            return "files_per_second";
        case ComparedFigure::Unit::BytesPerSecond:
            return "bytes_per_second";
    }
    return "";
}

// The columns a text takes on a terminal: its characters, a bad byte as one.
std::size_t Width(std::string_view text) {
    std::size_t width = 0;
    for (std::size_t at = 0; at < text.size(); ++width)
        at += std::max<std::size_t>(Utf8CharacterAt(text, at).length, 1);
    return width;
}

void Pad(std::string& line, std::string_view cell, std::size_t width, bool right) {
    const std::string blanks(width - std::min(width, Width(cell)), ' ');
    if (right) line += blanks;
    line += cell;
    if (!right) line += blanks;
}

}  // namespace

std::string ComparedValueText(const ComparedFigure& row, double value, const TextStyle& style) {
    return ValueIn(row, value, style);
}

std::string RatioText(double ratio, const TextStyle& style) { return ThreeDigits(ratio, style); }

std::optional<double> ComparedFigure::Ratio() const {
    if (!(a != 0) || !std::isfinite(a) || !std::isfinite(b)) return std::nullopt;
    return b / a;
}

std::vector<ComparedFigure> CompareRuns(const RunReport& a, const RunReport& b) {
    using Unit = ComparedFigure::Unit;
    const RunFigures& fa = a.figures;
    const RunFigures& fb = b.figures;
    std::vector<ComparedFigure> rows = {
        {"samples", Unit::Count, static_cast<double>(fa.count), static_cast<double>(fb.count)},
        {"min", Unit::Seconds, fa.min, fb.min},
        {"median", Unit::Seconds, fa.median, fb.median},
        {"p99", Unit::Seconds, fa.p99, fb.p99},
        {"max", Unit::Seconds, fa.max, fb.max},
        {"mean", Unit::Seconds, fa.mean, fb.mean},
        {"deviation", Unit::Seconds, fa.deviation, fb.deviation},
        {"stalls", Unit::Count, static_cast<double>(a.stalls), static_cast<double>(b.stalls)},
    };
    if (a.facts.wallSeconds > 0 && b.facts.wallSeconds > 0) {
        rows.push_back({"files a second", Unit::FilesPerSecond, a.FilesPerSecond(), b.FilesPerSecond()});
        rows.push_back({"bytes a second", Unit::BytesPerSecond, a.BytesPerSecond(), b.BytesPerSecond()});
    }
    return rows;
}

std::string ComparisonText(const std::vector<ComparedFigure>& rows, std::string_view nameA,
                           std::string_view nameB, const TextStyle& style) {
    std::vector<std::array<std::string, 4>> cells = {{"figure", "A", "B", "B / A"}};
    for (const ComparedFigure& row : rows) {
        const std::optional<double> ratio = row.Ratio();
        cells.push_back({row.name, ValueIn(row, row.a, style), ValueIn(row, row.b, style),
                         ratio ? ThreeDigits(*ratio, style) : "-"});
    }
    std::array<std::size_t, 4> widths{};
    for (const auto& line : cells)
        for (std::size_t i = 0; i < line.size(); ++i) widths[i] = std::max(widths[i], Width(line[i]));
    std::string text = "=== compared: B / A ===\n";
    text += "A: ";
    text += nameA;
    text += "\nB: ";
    text += nameB;
    text += '\n';
    std::string table;
    for (const auto& line : cells) {
        Pad(table, line[0], widths[0], false);
        for (std::size_t i = 1; i < line.size(); ++i) {
            table += "  ";
            Pad(table, line[i], widths[i], true);
        }
        table += '\n';
    }
    return text + style.Signs(std::move(table));
}

Json ComparisonValue(const std::vector<ComparedFigure>& rows, std::string_view nameA,
                     std::string_view nameB) {
    Json json = Json::object();
    json["a"] = std::string(nameA);
    json["b"] = std::string(nameB);
    Json figures = Json::array();
    for (const ComparedFigure& row : rows) {
        Json figure = Json::object();
        figure["figure"] = std::string(row.name);
        figure["unit"] = std::string(UnitWord(row.unit));
        figure["a"] = row.a;
        figure["b"] = row.b;
        const std::optional<double> ratio = row.Ratio();
        figure["ratio"] = ratio ? Json(*ratio) : Json(nullptr);
        figures.push_back(std::move(figure));
    }
    json["figures"] = std::move(figures);
    return json;
}

std::string ComparisonJson(const std::vector<ComparedFigure>& rows, std::string_view nameA,
                           std::string_view nameB) {
    return JsonText(ComparisonValue(rows, nameA, nameB)) + "\n";
}

}  // namespace zarvel
