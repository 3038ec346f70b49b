#include "report/biff8.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <string_view>
#include "base/utf8.h"
#include "base/verify.h"

namespace zarvel {
namespace {

constexpr std::uint16_t kBofRecord = 0x0809;
constexpr std::uint16_t kEofRecord = 0x000A;
constexpr std::uint16_t kBoundSheetRecord = 0x0085;
constexpr std::uint16_t kDimensionsRecord = 0x0200;
constexpr std::uint16_t kNumberRecord = 0x0203;
constexpr std::uint16_t kLabelRecord = 0x0204;
constexpr std::uint16_t kColInfoRecord = 0x007D;

constexpr std::uint16_t kBiff8Version = 0x0600;
constexpr std::uint16_t kWorkbookGlobals = 0x0005;
constexpr std::uint16_t kWorksheet = 0x0010;

constexpr std::uint16_t kFontRecord = 0x0031;
constexpr std::uint16_t kFormatRecord = 0x041E;
constexpr std::uint16_t kXfRecord = 0x00E0;
constexpr std::uint16_t kStyleRecord = 0x0293;

// Excel's cell formats: 0 to 14 are styles, 15 is the default for cells; ours
// for times follows.
constexpr std::uint16_t kStyleXfs = 15;
constexpr std::uint16_t kDefaultXf = 15;
constexpr std::uint16_t kTimeXf = 16;
// A heading's texts, wrapped: only in a sheet with a wrapped heading.
constexpr std::uint16_t kHeadingXf = 17;
// The first number format a file may define; the ones below are built in.
constexpr std::uint16_t kTimeFormat = 164;
constexpr std::u16string_view kTimeFormatCode = u"YYYY-MM-DD HH:MM:SS.000";
constexpr std::u16string_view kTimeOfDayFormatCode = u"HH:MM:SS.000";

std::u16string_view TimeFormatCode(const SheetLook& look) {
    return look.timeOfDay ? kTimeOfDayFormatCode : kTimeFormatCode;
}
// Four fonts, as Excel expects, all the same; number 4 does not exist in BIFF.
constexpr int kFonts = 4;
constexpr std::string_view kFontName = "Arial";

constexpr std::string_view kSheetName = "Samples";

// The General number format shows a number in at most 11 characters, fewer
// digits where the column is narrower: never "###".
constexpr std::size_t kGeneralCharacters = 11;
// The widest column a sheet has, in characters.
constexpr std::size_t kMaxColumnCharacters = 255;

constexpr std::uint16_t kBofLength = 16;
constexpr std::uint16_t kXfLength = 20;
constexpr std::uint16_t kNumberLength = 14;
constexpr std::uint16_t kDimensionsLength = 14;
constexpr std::uint16_t kColInfoLength = 12;
constexpr std::size_t kHeaderLength = 4;

void PutU8(std::string& out, std::uint8_t value) { out += static_cast<char>(value); }

void PutU16(std::string& out, std::uint16_t value) {
    PutU8(out, static_cast<std::uint8_t>(value & 0xFF));
    PutU8(out, static_cast<std::uint8_t>(value >> 8));
}

void PutU32(std::string& out, std::uint32_t value) {
    PutU16(out, static_cast<std::uint16_t>(value & 0xFFFF));
    PutU16(out, static_cast<std::uint16_t>(value >> 16));
}

void PutDouble(std::string& out, double value) {
    std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
    for (int byte = 0; byte < 8; ++byte) PutU8(out, static_cast<std::uint8_t>(bits >> (8 * byte)));
}

void PutHeader(std::string& out, std::uint16_t type, std::uint16_t length) {
    PutU16(out, type);
    PutU16(out, length);
}

void PutBof(std::string& out, std::uint16_t substream) {
    PutHeader(out, kBofRecord, kBofLength);
    PutU16(out, kBiff8Version);
    PutU16(out, substream);
    PutU16(out, 0x0DBB);  // build and year as Excel 97 writes them
    PutU16(out, 0x07CC);
    PutU32(out, 0);  // file history flags
    PutU32(out, 6);  // lowest version that reads every record: BIFF8
}

void PutEof(std::string& out) { PutHeader(out, kEofRecord, 0); }

// Writes the BOUNDSHEET with its stream offset still 0; returns where that offset sits.
std::size_t PutBoundSheet(std::string& out) {
    PutHeader(out, kBoundSheetRecord, static_cast<std::uint16_t>(4 + 1 + 1 + 1 + 1 + kSheetName.size()));
    std::size_t offsetAt = out.size();
    PutU32(out, 0);
    PutU8(out, 0);  // visible
    PutU8(out, 0);  // a worksheet
    PutU8(out, static_cast<std::uint8_t>(kSheetName.size()));
    PutU8(out, 0);  // one byte per character
    out += kSheetName;
    return offsetAt;
}

void PatchU32(std::string& out, std::size_t at, std::uint32_t value) {
    std::string bytes;
    PutU32(bytes, value);
    out.replace(at, bytes.size(), bytes);
}

void PutNumber(std::string& out, std::uint16_t row, std::uint16_t column, double value,
               std::uint16_t xf = kDefaultXf) {
    PutHeader(out, kNumberRecord, kNumberLength);
    PutU16(out, row);
    PutU16(out, column);
    PutU16(out, xf);
    PutDouble(out, value);
}

// The fonts, the number format for times, the cell formats and the style Normal.
void PutFormats(std::string& out, const SheetLook& look) {
    for (int font = 0; font < kFonts; ++font) {
        PutHeader(out, kFontRecord, static_cast<std::uint16_t>(14 + 2 + kFontName.size()));
        PutU16(out, 200);     // 10 points, in twentieths
        PutU16(out, 0);       // not italic, not struck out
        PutU16(out, 0x7FFF);  // the window's text colour
        PutU16(out, 400);     // normal weight
        PutU16(out, 0);       // no super- or subscript
        PutU8(out, 0);        // not underlined
        PutU8(out, 2);        // a font without serifs
        PutU8(out, 0);        // the ANSI character set
        PutU8(out, 0);
        PutU8(out, static_cast<std::uint8_t>(kFontName.size()));
        PutU8(out, 0);  // one byte per character
        out += kFontName;
    }
    const std::u16string_view timeFormat = TimeFormatCode(look);
    PutHeader(out, kFormatRecord, static_cast<std::uint16_t>(2 + 2 + 1 + 2 * timeFormat.size()));
    PutU16(out, kTimeFormat);
    PutU16(out, static_cast<std::uint16_t>(timeFormat.size()));
    PutU8(out, 1);  // two bytes per character
    for (char16_t unit : timeFormat) PutU16(out, static_cast<std::uint16_t>(unit));

    // A style format is its own parent (0xFFF); a cell format names style 0,
    // Normal, and says which of its parts are its own.
    auto putXf = [&](std::uint16_t format, bool style, bool wrapped = false) {
        PutHeader(out, kXfRecord, kXfLength);
        PutU16(out, 0);  // font 0
        PutU16(out, format);
        PutU16(out, style ? 0xFFF5 : 0x0001);  // locked; a style with no parent, or a cell of style 0
        PutU8(out, wrapped ? 0x28 : 0x20);     // aligned as General, at the bottom; wrapped or not
        PutU8(out, 0);                         // not rotated
        PutU8(out, 0);                         // no indent
        // A cell's own number format, its own alignment.
        PutU8(out, static_cast<std::uint8_t>((!style && format != 0 ? 0x04 : 0) | (wrapped ? 0x10 : 0)));
        PutU32(out, 0);  // no borders
        PutU32(out, 0);
        PutU16(out, 0x20C0);  // no pattern, automatic colours
    };
    for (std::uint16_t xf = 0; xf < kStyleXfs; ++xf) putXf(0, true);
    putXf(0, false);                                 // kDefaultXf
    putXf(kTimeFormat, false);                       // kTimeXf
    if (look.wrappedHeading) putXf(0, false, true);  // kHeadingXf

    PutHeader(out, kStyleRecord, 4);
    PutU16(out, 0x8000);  // built in, of cell format 0
    PutU8(out, 0);        // Normal
    PutU8(out, 0xFF);
}

// `text` (UTF-8) as UTF-16 code units; a byte that starts no well-formed
// character becomes U+FFFD.
std::u16string Utf16Of(std::string_view text) {
    std::u16string units;
    units.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const auto [code, length] = Utf8CharacterAt(text, at);
        if (length == 0) {
            units += u'\uFFFD';
            ++at;
            continue;
        }
        if (code >= 0x10000) {
            units += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
            units += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            units += static_cast<char16_t>(code);
        }
        at += length;
    }
    if (units.size() > kMaxCellText) {
        std::size_t keep = kMaxCellText - 1;
        if (units[keep - 1] >= 0xD800 && units[keep - 1] <= 0xDBFF) --keep;  // not half a character
        units.resize(keep);
        units += u'…';
    }
    return units;
}

void PutLabel(std::string& out, std::uint16_t row, std::uint16_t column, std::string_view text,
              std::uint16_t xf = kDefaultXf) {
    const std::u16string units = Utf16Of(text);
    // The row, the column, the format, then the text: its length, a flags byte
    // saying it is two bytes a character, and the characters.
    PutHeader(out, kLabelRecord, static_cast<std::uint16_t>(6 + 2 + 1 + 2 * units.size()));
    PutU16(out, row);
    PutU16(out, column);
    PutU16(out, xf);
    PutU16(out, static_cast<std::uint16_t>(units.size()));
    PutU8(out, 1);
    for (char16_t unit : units) PutU16(out, static_cast<std::uint16_t>(unit));
}

// The East Asian wide and full-width characters, and the emoji, that take two
// columns of a spreadsheet's cell; the others take one.
bool IsWide(char32_t point) {
    return (point >= 0x1100 && point <= 0x115F) || (point >= 0x2E80 && point <= 0xA4CF && point != 0x303F) ||
           (point >= 0xAC00 && point <= 0xD7A3) || (point >= 0xF900 && point <= 0xFAFF) ||
           (point >= 0xFE30 && point <= 0xFE4F) || (point >= 0xFF00 && point <= 0xFF60) ||
           (point >= 0xFFE0 && point <= 0xFFE6) || (point >= 0x1F300 && point <= 0x1FAFF) ||
           (point >= 0x20000 && point <= 0x3FFFD);
}

// The characters a text takes in its cell, as written (cut as Utf16Of cuts it).
std::size_t TextColumns(std::string_view text) {
    std::size_t columns = 0;
    std::size_t units = 0;
    for (std::size_t at = 0; at < text.size() && units < kMaxCellText;) {
        const auto [point, length] = Utf8CharacterAt(text, at);
        columns += length != 0 && IsWide(point) ? 2 : 1;
        units += length != 0 && point >= 0x10000 ? 2 : 1;
        at += length != 0 ? length : 1;
    }
    return columns;
}

// The characters a cell shows: a text whole, a time in its format, a
// number in the General format, which shows at most kGeneralCharacters.
std::size_t ShownColumns(const SheetCell& cell, const SheetLook& look) {
    if (const std::string* text = std::get_if<std::string>(&cell)) return TextColumns(*text);
    if (std::holds_alternative<SheetTime>(cell)) return TimeFormatCode(look).size();
    if (const double* number = std::get_if<double>(&cell)) {
        std::array<char, 32> buffer{};
        const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), *number);
        return std::min<std::size_t>(static_cast<std::size_t>(result.ptr - buffer.data()),
                                     kGeneralCharacters);
    }
    return 0;
}

// A text with nothing else in its row, a note under the table, runs on over
// the empty cells beside it: it needs no width of its column.
bool IsLoneText(const SheetRow& row, std::size_t column) {
    if (!std::holds_alternative<std::string>(row[column])) return false;
    for (std::size_t other = 0; other < row.size(); ++other) {
        if (other != column && !std::holds_alternative<std::monostate>(row[other])) return false;
    }
    return true;
}

// A COLINFO record for each column that holds something: as wide as its
// widest cell, lone texts aside, and one character more for the cell's margins.
void PutColumnWidths(std::string& out, std::span<const SheetRow> rows, std::size_t columns,
                     const SheetLook& look) {
    std::vector<std::size_t> widest(columns, 0);
    for (const SheetRow& row : rows) {
        for (std::size_t column = 0; column < row.size() && column < columns; ++column) {
            if (IsLoneText(row, column)) continue;
            widest[column] = std::max(widest[column], ShownColumns(row[column], look));
        }
    }
    for (std::size_t column = 0; column < columns; ++column) {
        if (widest[column] == 0) continue;
        const std::size_t characters = std::min(widest[column] + 1, kMaxColumnCharacters);
        PutHeader(out, kColInfoRecord, kColInfoLength);
        PutU16(out, static_cast<std::uint16_t>(column));  // from this column
        PutU16(out, static_cast<std::uint16_t>(column));  // to this one
        PutU16(out, static_cast<std::uint16_t>(characters * 256));
        PutU16(out, kDefaultXf);
        PutU16(out, 0);  // shown, of its own width, not in an outline
        PutU16(out, 0);
    }
}

}  // namespace

std::string Biff8Stream(std::span<const SheetRow> rows, const SheetLook& look) {
    VERIFY(rows.size() <= kMaxSheetRows);
    std::size_t columns = 0;
    for (const SheetRow& row : rows) {
        for (std::size_t column = row.size(); column > columns; --column) {
            if (!std::holds_alternative<std::monostate>(row[column - 1])) {
                columns = column;
                break;
            }
        }
    }
    VERIFY(columns <= 256);

    std::string out;
    out.reserve(64 + rows.size() * columns * (kHeaderLength + kNumberLength));
    PutBof(out, kWorkbookGlobals);
    PutFormats(out, look);
    std::size_t sheetOffsetAt = PutBoundSheet(out);
    PutEof(out);

    PatchU32(out, sheetOffsetAt, static_cast<std::uint32_t>(out.size()));
    PutBof(out, kWorksheet);
    PutColumnWidths(out, rows, columns, look);
    // First row, last row + 1, first column, last column + 1, reserved.
    PutHeader(out, kDimensionsRecord, kDimensionsLength);
    PutU32(out, 0);
    PutU32(out, static_cast<std::uint32_t>(rows.size()));
    PutU16(out, 0);
    PutU16(out, static_cast<std::uint16_t>(columns));
    PutU16(out, 0);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto row = static_cast<std::uint16_t>(i);
        for (std::size_t j = 0; j < rows[i].size(); ++j) {
            const auto column = static_cast<std::uint16_t>(j);
            if (const double* number = std::get_if<double>(&rows[i][j])) {
                PutNumber(out, row, column, *number);
            } else if (const std::string* text = std::get_if<std::string>(&rows[i][j])) {
                PutLabel(out, row, column, *text, i == 0 && look.wrappedHeading ? kHeadingXf : kDefaultXf);
            } else if (const SheetTime* time = std::get_if<SheetTime>(&rows[i][j])) {
                PutNumber(out, row, column, time->days, kTimeXf);
            }
        }
    }
    PutEof(out);
    return out;
}

}  // namespace zarvel
