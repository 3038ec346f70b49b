#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

namespace zarvel {

// One row of the chart as two cells: its label as a number, and its sample (none: an empty cell).
struct SheetRow {
    double label = 0;
    std::optional<double> value;
};

// The most rows a BIFF8 sheet holds.
inline constexpr std::size_t kMaxSheetRows = 65536;

// A BIFF8 workbook stream of one sheet named "Samples": row i holds rows[i] in columns A and B,
// each a NUMBER record with the default cell format; a row without a value leaves B empty
// (no record). At most kMaxSheetRows rows; the chart has at most 32767.
//
// The stream is bare (no compound document around it) and carries only what a spreadsheet
// needs to paste it from the clipboard: the globals' BOF, BOUNDSHEET and EOF, then the
// sheet's BOF, DIMENSIONS, the cells and EOF. The numbers go in bit for bit.
std::string Biff8Stream(std::span<const SheetRow> rows);

}  // namespace zarvel
