#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/json_text.h"
#include "report/run_report.h"
#include "report/text_style.h"

namespace zarvel {

// One figure of two runs, A and B, side by side.
struct ComparedFigure {
    enum class Unit { Count, Seconds, FilesPerSecond, BytesPerSecond };
    std::string name;  // "median", as the summary calls it
    Unit unit = Unit::Count;
    double a = 0, b = 0;
    // B / A; none when A is 0 (or a rate is not known for either).
    std::optional<double> Ratio() const;
};

// The figures that a comparison shows, in its order: the samples, min,
// median, p99, max, mean, deviation, the stalls, and the files and bytes a
// second where both runs' wall times are known. The review window's table
// and the terminal's.
std::vector<ComparedFigure> CompareRuns(const RunReport& a, const RunReport& b);

// A value of `row` as ComparisonText writes it ("1.25 ms", "6.26 GiB/s"),
// and a B / A; for the window's table of the same figures.
std::string ComparedValueText(const ComparedFigure& row, double value, const TextStyle& style);
std::string RatioText(double ratio, const TextStyle& style);

// The table for people, a figure a line, the columns lined up: "figure",
// `nameA`'s and `nameB`'s values and "B / A" to three digits ("-" where the
// ratio is not defined), after a line that names A and B. In the style's
// signs and decimal point.
std::string ComparisonText(const std::vector<ComparedFigure>& rows, std::string_view nameA,
                           std::string_view nameB, const TextStyle& style);

// The same as one JSON object on one line, with its '\n': {"a":nameA,
// "b":nameB,"figures":[{"figure":"median","unit":"seconds","a":…,"b":…,
// "ratio":…|null},…]}.
std::string ComparisonJson(const std::vector<ComparedFigure>& rows, std::string_view nameA,
                           std::string_view nameB);
// The same as a value, for a JSON that holds it.
Json ComparisonValue(const std::vector<ComparedFigure>& rows, std::string_view nameA, std::string_view nameB);

}  // namespace zarvel
