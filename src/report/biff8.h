#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace zarvel {

// A date and time as a spreadsheet counts it: days since 1899-12-30 00:00,
// the time of day as the fraction.
struct SheetTime {
    double days = 0;
    bool operator==(const SheetTime&) const = default;
};

// One cell of a sheet: empty, a number, a text in UTF-8, or a date and time.
using SheetCell = std::variant<std::monostate, double, std::string, SheetTime>;
// The cells of one row from column A on; cells after the last are empty.
using SheetRow = std::vector<SheetCell>;

// The most characters (UTF-16 code units) a text cell holds; a longer text is
// cut there, after a whole character, and ends in "…".
inline constexpr std::size_t kMaxCellText = 4000;

// The most rows a BIFF8 sheet holds.
inline constexpr std::size_t kMaxSheetRows = 65536;

// How a sheet shows its cells in a reader that keeps its own column widths, as a
// spreadsheet does on a paste. The default shows every cell as the column widths
// (COLINFO) make room for.
struct SheetLook {
    // The first row is the table's heading: its texts wrap (cell format 17), so that
    // a reader that gives the row its optimal height shows each one whole.
    bool wrappedHeading = false;
    // Times show their time of day, "HH:MM:SS.000", which fits a column of the
    // default width; the value keeps its date.
    bool timeOfDay = false;
    bool operator==(const SheetLook&) const = default;
};

// A BIFF8 workbook stream of one sheet named "Samples": row i holds rows[i] from column A on,
// a number as a NUMBER record and a text as a LABEL record, both with the default cell
// format, and a time as a NUMBER record in the format "YYYY-MM-DD HH:MM:SS.000"; an empty
// cell has no record. At most kMaxSheetRows rows; the chart has at most
// 32767, and its table a few more.
//
// The stream is bare (no compound document around it) and carries only what a spreadsheet
// needs to paste it from the clipboard: the globals' BOF, the fonts, the one number format
// and the cell formats a reader expects (Excel's fifteen style formats, its default cell
// format 15, ours for times, 16, and for a wrapped heading, 17), the style Normal, BOUNDSHEET and EOF; then
// the sheet's BOF, a COLINFO for each column that holds something, DIMENSIONS, the cells and EOF. A column is
// one character wider than its widest cell shows, in characters of the default font's digits: a text whole
// (East Asian wide characters count two), a time in its format, a number in General (at most 11); a text
// alone in its row, a note under the table, runs on over the empty cells beside it and widens nothing. The
// numbers go in bit for bit; the texts as UTF-16, bytes that are not UTF-8 as U+FFFD. `look` may wrap the
// first row's texts and show times by their time of day; the column widths follow what the cells show, the
// heading's texts counted whole, so that a reader that takes them shows the heading on one line.
std::string Biff8Stream(std::span<const SheetRow> rows, const SheetLook& look = {});

}  // namespace zarvel
