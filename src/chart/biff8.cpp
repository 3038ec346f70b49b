#include "chart/biff8.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string_view>
#include "base/verify.h"

namespace zarvel {
namespace {

constexpr std::uint16_t kBofRecord = 0x0809;
constexpr std::uint16_t kEofRecord = 0x000A;
constexpr std::uint16_t kBoundSheetRecord = 0x0085;
constexpr std::uint16_t kDimensionsRecord = 0x0200;
constexpr std::uint16_t kNumberRecord = 0x0203;

constexpr std::uint16_t kBiff8Version = 0x0600;
constexpr std::uint16_t kWorkbookGlobals = 0x0005;
constexpr std::uint16_t kWorksheet = 0x0010;

// The stream has no XF records. Excel's default cell XF is number 15, but a reader
// left without an XF table knows only number 0 (xlrd refuses any other). Calc gives
// either number its General format.
constexpr std::uint16_t kDefaultXf = 0;

constexpr std::string_view kSheetName = "Samples";

constexpr std::uint16_t kBofLength = 16;
constexpr std::uint16_t kNumberLength = 14;
constexpr std::uint16_t kDimensionsLength = 14;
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

void PutNumber(std::string& out, std::uint16_t row, std::uint16_t column, double value) {
    PutHeader(out, kNumberRecord, kNumberLength);
    PutU16(out, row);
    PutU16(out, column);
    PutU16(out, kDefaultXf);
    PutDouble(out, value);
}

}  // namespace

std::string Biff8Stream(std::span<const SheetRow> rows) {
    VERIFY(rows.size() <= kMaxSheetRows);
    bool anyValue =
        std::any_of(rows.begin(), rows.end(), [](const SheetRow& row) { return row.value.has_value(); });
    std::uint16_t columns = rows.empty() ? 0 : anyValue ? 2 : 1;

    std::string out;
    out.reserve(64 + rows.size() * 2 * (kHeaderLength + kNumberLength));
    PutBof(out, kWorkbookGlobals);
    std::size_t sheetOffsetAt = PutBoundSheet(out);
    PutEof(out);

    PatchU32(out, sheetOffsetAt, static_cast<std::uint32_t>(out.size()));
    PutBof(out, kWorksheet);
    // First row, last row + 1, first column, last column + 1, reserved.
    PutHeader(out, kDimensionsRecord, kDimensionsLength);
    PutU32(out, 0);
    PutU32(out, static_cast<std::uint32_t>(rows.size()));
    PutU16(out, 0);
    PutU16(out, columns);
    PutU16(out, 0);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto row = static_cast<std::uint16_t>(i);
        PutNumber(out, row, 0, rows[i].label);
        if (rows[i].value) PutNumber(out, row, 1, *rows[i].value);
    }
    PutEof(out);
    return out;
}

}  // namespace zarvel
