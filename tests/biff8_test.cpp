#include "report/biff8.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace zarvel {
namespace {

constexpr std::uint16_t kBof = 0x0809;
constexpr std::uint16_t kEof = 0x000A;
constexpr std::uint16_t kBoundSheet = 0x0085;
constexpr std::uint16_t kDimensions = 0x0200;
constexpr std::uint16_t kNumber = 0x0203;
constexpr std::uint16_t kLabel = 0x0204;
constexpr std::uint16_t kFont = 0x0031;
constexpr std::uint16_t kFormat = 0x041E;
constexpr std::uint16_t kXf = 0x00E0;
constexpr std::uint16_t kStyle = 0x0293;
constexpr std::uint16_t kColInfo = 0x007D;

// The globals' records, types and lengths: the BOF, four fonts, the time
// format, fifteen style formats, the cell formats 15 and 16, the style
// Normal, the sheet and the EOF.
std::vector<std::pair<std::uint16_t, std::size_t>> Globals() {
    std::vector<std::pair<std::uint16_t, std::size_t>> globals = {{kBof, 16}};
    for (int i = 0; i < 4; ++i) globals.push_back({kFont, 21});
    globals.push_back({kFormat, 2 + 3 + 2 * std::string_view("YYYY-MM-DD HH:MM:SS.000").size()});
    for (int i = 0; i < 17; ++i) globals.push_back({kXf, 20});
    globals.push_back({kStyle, 4});
    globals.push_back({kBoundSheet, 15});
    globals.push_back({kEof, 0});
    return globals;
}
const std::size_t kBoundSheetAt = Globals().size() - 2;
const std::size_t kSheetBofAt = Globals().size();

std::uint64_t LittleEndianAt(std::string_view bytes, std::size_t at, int width) {
    std::uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    }
    return value;
}
std::uint16_t U16At(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint16_t>(LittleEndianAt(bytes, at, 2));
}
std::uint32_t U32At(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint32_t>(LittleEndianAt(bytes, at, 4));
}

struct Record {
    std::uint16_t type = 0;
    std::size_t offset = 0;  // of its header in the stream
    std::string body;
};

// Walks the stream header by header to its last byte; a header or a body that
// runs past the end fails the test.
std::vector<Record> Records(const std::string& stream) {
    std::vector<Record> records;
    std::size_t at = 0;
    while (at < stream.size()) {
        if (stream.size() - at < 4) {
            ADD_FAILURE() << "a record header cut short at byte " << at;
            break;
        }
        std::uint16_t length = U16At(stream, at + 2);
        if (stream.size() - at - 4 < length) {
            ADD_FAILURE() << "a record of " << length << " bytes at byte " << at << " runs past the end";
            break;
        }
        records.push_back({U16At(stream, at), at, stream.substr(at + 4, length)});
        at += 4 + length;
    }
    return records;
}

struct Cell {
    std::uint16_t row = 0;
    std::uint16_t column = 0;
    std::uint16_t xf = 0;
    std::uint64_t bits = 0;
};

std::vector<Cell> Cells(const std::vector<Record>& records) {
    std::vector<Cell> cells;
    for (const Record& record : records) {
        if (record.type != kNumber || record.body.size() != 14) continue;
        cells.push_back({U16At(record.body, 0), U16At(record.body, 2), U16At(record.body, 4),
                         LittleEndianAt(record.body, 6, 8)});
    }
    return cells;
}

// A row of a label and, when there is one, a value.
SheetRow Row(double label, std::optional<double> value = std::nullopt) {
    SheetRow row{label};
    if (value) row.emplace_back(*value);
    return row;
}

std::vector<SheetRow> CountedRows(std::size_t count) {
    std::vector<SheetRow> rows(count);
    for (std::size_t i = 0; i < count; ++i)
        rows[i] = Row(static_cast<double>(i), 0.001 * static_cast<double>(i));
    return rows;
}

std::vector<SheetRow> MixedRows() { return {Row(0, 0.5), Row(1), Row(2, 2.5), Row(3)}; }

struct Label {
    std::uint16_t row = 0;
    std::uint16_t column = 0;
    std::u16string text;
};

// The LABEL records' cells; a record whose length does not match its text fails the test.
std::vector<Label> Labels(const std::vector<Record>& records) {
    std::vector<Label> labels;
    for (const Record& record : records) {
        if (record.type != kLabel) continue;
        const std::string& body = record.body;
        if (body.size() < 9 || U16At(body, 4) != 15 || body[8] != 1 ||
            body.size() != 9 + 2 * std::size_t{U16At(body, 6)}) {
            ADD_FAILURE() << "a LABEL record of " << body.size() << " bytes";
            continue;
        }
        Label label{U16At(body, 0), U16At(body, 2), {}};
        for (std::size_t at = 9; at < body.size(); at += 2)
            label.text += static_cast<char16_t>(U16At(body, at));
        labels.push_back(label);
    }
    return labels;
}

TEST(Biff8Stream, RecordsComeInOrderWithTheirLengths) {
    struct Case {
        const char* name;
        std::vector<SheetRow> rows;
        std::size_t cells;
        std::size_t columns;  // that hold something: a COLINFO each
    };
    std::vector<Case> cases = {
        {"no rows", {}, 0, 0},
        {"one row", {Row(0, 1.5)}, 2, 2},
        {"one row without a value", {Row(0)}, 1, 1},
        {"mixed", MixedRows(), 6, 2},
        {"301 rows", CountedRows(301), 602, 2},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<std::uint16_t, std::size_t>> expected = Globals();
        expected.push_back({kBof, 16});
        for (std::size_t i = 0; i < c.columns; ++i) expected.push_back({kColInfo, 12});
        expected.push_back({kDimensions, 14});
        for (std::size_t i = 0; i < c.cells; ++i) expected.push_back({kNumber, 14});
        expected.push_back({kEof, 0});

        std::vector<std::pair<std::uint16_t, std::size_t>> seen;
        for (const Record& record : Records(Biff8Stream(c.rows)))
            seen.push_back({record.type, record.body.size()});
        EXPECT_EQ(seen, expected) << c.name;
    }
}

TEST(Biff8Stream, BofsOpenTheGlobalsAndTheWorksheetAsBiff8) {
    std::vector<Record> records = Records(Biff8Stream(MixedRows()));
    ASSERT_GT(records.size(), kSheetBofAt);
    struct Expected {
        std::size_t index;
        std::uint16_t substream;
    };
    for (Expected e : {Expected{0, 0x0005}, Expected{kSheetBofAt, 0x0010}}) {
        const std::string& body = records[e.index].body;
        ASSERT_EQ(records[e.index].type, kBof);
        EXPECT_EQ(U16At(body, 0), 0x0600) << e.index;
        EXPECT_EQ(U16At(body, 2), e.substream) << e.index;
        EXPECT_EQ(U32At(body, 12), 6u) << e.index;
    }
    EXPECT_EQ(records[0].offset, 0u);
}

TEST(Biff8Stream, BoundSheetNamesTheSheetAndPointsAtItsBof) {
    for (std::size_t count : {0, 1, 301}) {
        std::string stream = Biff8Stream(CountedRows(count));
        std::vector<Record> records = Records(stream);
        ASSERT_GT(records.size(), kSheetBofAt);
        const std::string& body = records[kBoundSheetAt].body;
        ASSERT_EQ(records[kBoundSheetAt].type, kBoundSheet);
        ASSERT_EQ(records[kSheetBofAt].type, kBof);
        EXPECT_EQ(U32At(body, 0), records[kSheetBofAt].offset) << count;
        EXPECT_EQ(stream.substr(U32At(body, 0), 2), std::string("\x09\x08", 2)) << count;
        EXPECT_EQ(body[4], 0) << "visible";
        EXPECT_EQ(body[5], 0) << "a worksheet";
        EXPECT_EQ(static_cast<unsigned char>(body[6]), 7u) << "characters in the name";
        EXPECT_EQ(body[7], 0) << "one byte per character";
        EXPECT_EQ(body.substr(8), "Samples");
    }
}

TEST(Biff8Stream, DimensionsCoverTheUsedCells) {
    struct Case {
        std::vector<SheetRow> rows;
        std::uint32_t lastRowPlusOne;
        std::uint16_t lastColumnPlusOne;
    };
    std::vector<Case> cases = {
        {{}, 0, 0},
        {CountedRows(1), 1, 2},
        {{Row(0)}, 1, 1},
        {{Row(0), Row(1)}, 2, 1},
        {{SheetRow{}, SheetRow{std::monostate{}, std::monostate{}}}, 2, 0},
        {{Row(0), SheetRow{std::monostate{}, std::monostate{}, std::string("x"), std::monostate{}}}, 2, 3},
        {MixedRows(), 4, 2},
        {CountedRows(301), 301, 2},
        {CountedRows(32767), 32767, 2},
        {CountedRows(65536), 65536, 2},
    };
    for (const Case& c : cases) {
        std::vector<Record> records = Records(Biff8Stream(c.rows));
        // After the sheet's BOF and its column widths.
        std::size_t at = kSheetBofAt + 1;
        while (at < records.size() && records[at].type == kColInfo) ++at;
        ASSERT_GT(records.size(), at);
        const std::string& body = records[at].body;
        ASSERT_EQ(records[at].type, kDimensions);
        ASSERT_EQ(body.size(), 14u);
        EXPECT_EQ(U32At(body, 0), 0u) << c.rows.size();
        EXPECT_EQ(U32At(body, 4), c.lastRowPlusOne) << c.rows.size();
        EXPECT_EQ(U16At(body, 8), 0u) << c.rows.size();
        EXPECT_EQ(U16At(body, 10), c.lastColumnPlusOne) << c.rows.size();
        EXPECT_EQ(U16At(body, 12), 0u) << c.rows.size();
    }
}

TEST(Biff8Stream, NumbersGoInBitForBit) {
    struct Case {
        double value;
        std::uint64_t bits;
    };
    const Case cases[] = {
        {static_cast<double>(0.0123f), 0x3F8930BE00000000},
        {1e-05, 0x3EE4F8B588E368F1},
        {0.000123456789, 0x3F202E85BE111841},
        {0.0, 0x0000000000000000},
        {-0.0, 0x8000000000000000},
        {5e-324, 0x0000000000000001},
        {std::numeric_limits<double>::denorm_min(), 0x0000000000000001},
        {1.7976931348623157e308, 0x7FEFFFFFFFFFFFFF},
        {1.0, 0x3FF0000000000000},
        {32766.0, 0x40DFFF8000000000},
    };
    std::vector<SheetRow> rows;
    for (const Case& c : cases) rows.push_back(Row(c.value, c.value));
    std::vector<Cell> cells = Cells(Records(Biff8Stream(rows)));
    ASSERT_EQ(cells.size(), 2 * std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        for (std::uint16_t column : {0, 1}) {
            const Cell& cell = cells[2 * i + column];
            EXPECT_EQ(cell.row, i);
            EXPECT_EQ(cell.column, column);
            EXPECT_EQ(cell.xf, 15u) << "the default cell format";
            EXPECT_EQ(cell.bits, cases[i].bits) << cases[i].value << " in column " << column;
        }
    }
}

TEST(Biff8Stream, ARowWithoutAValueHasOnlyItsLabel) {
    std::vector<Cell> cells = Cells(Records(Biff8Stream(MixedRows())));
    std::vector<std::pair<std::uint16_t, std::uint16_t>> places;
    for (const Cell& cell : cells) places.push_back({cell.row, cell.column});
    std::vector<std::pair<std::uint16_t, std::uint16_t>> expected = {{0, 0}, {0, 1}, {1, 0},
                                                                     {2, 0}, {2, 1}, {3, 0}};
    EXPECT_EQ(places, expected);
    ASSERT_EQ(cells.size(), 6u);
    EXPECT_EQ(cells[2].bits, 0x3FF0000000000000u) << "row 2's label, 1";
    EXPECT_EQ(cells[4].bits, 0x4004000000000000u) << "row 3's value, 2.5";
}

TEST(Biff8Stream, EveryRowKeepsItsNumberUpToTheLast) {
    for (std::size_t count : {32767, 65536}) {
        std::vector<Cell> cells = Cells(Records(Biff8Stream(CountedRows(count))));
        ASSERT_EQ(cells.size(), 2 * count);
        bool inOrder = true;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            inOrder = inOrder && cells[i].row == i / 2 && cells[i].column == i % 2;
        }
        EXPECT_TRUE(inOrder) << count;
        EXPECT_EQ(cells.back().row, count - 1);
        EXPECT_EQ(cells[cells.size() - 2].bits, std::bit_cast<std::uint64_t>(static_cast<double>(count - 1)));
    }
}

TEST(Biff8Stream, TextsAreLabelsInUtf16AndEmptyCellsHaveNoRecord) {
    struct Case {
        const char* name;
        std::string text;
        std::u16string expected;
    };
    const Case cases[] = {
        {"plain", "Seconds", u"Seconds"},
        {"empty", "", u""},
        {"beyond Latin-1", "25,7 ms · ≥ 10 × median", u"25,7 ms · ≥ 10 × median"},
        {"beyond the first plane", "\xF0\x9F\x92\xBE disk", u"\U0001F4BE disk"},
        {"bytes that are not UTF-8", "/tmp/\xFF\xC3(\xE2\x82", u"/tmp/\uFFFD\uFFFD(\uFFFD\uFFFD"},
        {"overlong and surrogate forms", "\xC0\xAF\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
    };
    std::vector<SheetRow> rows;
    for (const Case& c : cases) rows.push_back({std::monostate{}, c.text, 1.0});
    std::vector<Record> records = Records(Biff8Stream(rows));
    std::vector<Label> labels = Labels(records);
    std::vector<Cell> numbers = Cells(records);
    ASSERT_EQ(labels.size(), std::size(cases));
    ASSERT_EQ(numbers.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(labels[i].row, i) << cases[i].name;
        EXPECT_EQ(labels[i].column, 1u) << cases[i].name;
        EXPECT_TRUE(labels[i].text == cases[i].expected) << cases[i].name;
        EXPECT_EQ(numbers[i].column, 2u) << "column A stays empty: " << cases[i].name;
    }
}

TEST(Biff8Stream, ATimeIsANumberInTheTimeFormat) {
    const double noon = 46372.5;  // 2026-12-16 12:00
    std::vector<Record> records = Records(Biff8Stream(std::vector<SheetRow>{{1.0, SheetTime{noon}}}));
    std::vector<Cell> cells = Cells(records);
    ASSERT_EQ(cells.size(), 2u);
    EXPECT_EQ(cells[0].xf, 15u);
    EXPECT_EQ(cells[1].xf, 16u);
    EXPECT_EQ(cells[1].bits, std::bit_cast<std::uint64_t>(noon));
    // Cell format 16 is a cell's, of style 0, with its own number format: the time's.
    std::vector<const Record*> xfs;
    const Record* format = nullptr;
    for (const Record& record : records) {
        if (record.type == kXf) xfs.push_back(&record);
        if (record.type == kFormat) format = &record;
    }
    ASSERT_EQ(xfs.size(), 17u);
    ASSERT_NE(format, nullptr);
    const std::string& xf = xfs[16]->body;
    EXPECT_EQ(U16At(xf, 2), U16At(format->body, 0)) << "the time format";
    EXPECT_EQ(U16At(xf, 4) & 0xFFF4, 0u) << "a cell format of style 0";
    EXPECT_EQ(xf[9] & 0x04, 0x04) << "its own number format";
    EXPECT_EQ(U16At(xfs[15]->body, 2), 0u) << "format 15 is General";
    for (int style = 0; style < 15; ++style) EXPECT_EQ(U16At(xfs[style]->body, 4), 0xFFF5u) << style;
}

TEST(Biff8Stream, ALongTextIsCutAfterAWholeCharacter) {
    for (std::size_t length : {kMaxCellText - 1, kMaxCellText, kMaxCellText + 1, 3 * kMaxCellText}) {
        std::string ascii(length, 'a');
        std::string astral;
        for (std::size_t i = 0; i < length / 2; ++i) astral += "\xF0\x9F\x92\xBE";  // two code units each
        for (const std::string& text : {ascii, "a" + astral}) {
            std::vector<Label> labels =
                Labels(Records(Biff8Stream(std::vector<SheetRow>{SheetRow{SheetCell(text)}})));
            ASSERT_EQ(labels.size(), 1u);
            const std::u16string& cell = labels[0].text;
            EXPECT_LE(cell.size(), kMaxCellText) << length;
            const bool cut = cell.size() < (text == ascii ? length : 1 + 2 * (length / 2));
            if (cut) {
                EXPECT_EQ(cell.back(), u'…') << length;
                const char16_t before = cell[cell.size() - 2];
                EXPECT_FALSE(before >= 0xD800 && before <= 0xDBFF) << "half a character before the …";
            }
        }
    }
}

// The COLINFO records: each column's width in 1/256 of a character.
std::vector<std::pair<std::uint16_t, std::uint16_t>> ColumnWidths(const std::vector<Record>& records) {
    std::vector<std::pair<std::uint16_t, std::uint16_t>> widths;
    for (const Record& record : records) {
        if (record.type != kColInfo) continue;
        const std::string& body = record.body;
        EXPECT_EQ(body.size(), 12u);
        EXPECT_EQ(U16At(body, 0), U16At(body, 2)) << "one column a record";
        EXPECT_EQ(U16At(body, 6), 15u) << "the default cell format";
        EXPECT_EQ(U16At(body, 8), 0u) << "shown, not in an outline";
        widths.push_back({U16At(body, 0), U16At(body, 4)});
    }
    return widths;
}

// Each column one character wider than its widest cell as shown: "###" in
// the time column and cut headers were columns of the default width.
TEST(Biff8Stream, EachColumnIsAsWideAsItsWidestCellShows) {
    using Widths = std::vector<std::pair<std::uint16_t, std::uint16_t>>;
    const auto chars = [](int n) { return static_cast<std::uint16_t>(256 * (n + 1)); };
    struct Case {
        const char* name;
        std::vector<SheetRow> rows;
        Widths widths;
    };
    const std::string note(300, 'n');
    const Case cases[] = {
        {"no rows", {}, {}},
        {"whole numbers", {Row(0, 12345), Row(300)}, {{0, chars(3)}, {1, chars(5)}}},
        {"a number in General shows 11 characters at most",
         {Row(1.0 / 3.0, 0.0257), Row(-2.5e-07, 1e300)},
         {{0, chars(11)}, {1, chars(6)}}},
        {"a header wider than its numbers",
         {{std::string("Row"), std::string("Waiting for a CPU seconds")}, Row(0, 0.5)},
         {{0, chars(3)}, {1, chars(25)}}},
        {"a time in its format", {{1.0, SheetTime{46372.5}}}, {{0, chars(1)}, {1, chars(23)}}},
        {"East Asian wide characters take two",
         {{std::string("測試"), std::string("é\xF0\x9F\x92\xBE")}},
         {{0, chars(4)}, {1, chars(3)}}},
        {"bytes that are not UTF-8 show one each",
         {{std::string("a\xFF\xFE"), 1.0}},
         {{0, chars(3)}, {1, chars(1)}}},
        {"a note under the table widens nothing",
         {{std::string("Row"), std::string("Time")}, Row(0, 1), SheetRow{}, SheetRow{note}},
         {{0, chars(3)}, {1, chars(4)}}},
        {"a text alone in a later column widens nothing",
         {Row(0), SheetRow{std::monostate{}, std::monostate{}, note}},
         {{0, chars(1)}}},
        {"an empty column has no width of its own",
         {{1.0, std::monostate{}, 22.0}},
         {{0, chars(1)}, {2, chars(2)}}},
        {"a long text in a row of several is cut at 255 characters",
         {{1.0, note}},
         {{0, chars(1)}, {1, static_cast<std::uint16_t>(255 * 256)}}},
    };
    for (const Case& c : cases) EXPECT_EQ(ColumnWidths(Records(Biff8Stream(c.rows))), c.widths) << c.name;
}

// The cell format of each LABEL record, by its row and column.
std::vector<std::tuple<std::uint16_t, std::uint16_t, std::uint16_t>> LabelFormats(
    const std::vector<Record>& records) {
    std::vector<std::tuple<std::uint16_t, std::uint16_t, std::uint16_t>> formats;
    for (const Record& record : records) {
        if (record.type == kLabel)
            formats.emplace_back(U16At(record.body, 0), U16At(record.body, 2), U16At(record.body, 4));
    }
    return formats;
}

std::vector<const Record*> RecordsOf(const std::vector<Record>& records, std::uint16_t type) {
    std::vector<const Record*> found;
    for (const Record& record : records) {
        if (record.type == type) found.push_back(&record);
    }
    return found;
}

// A paste keeps the spreadsheet's own column widths: the heading wraps, a time
// shows its time of day, and the values stay as they are.
TEST(Biff8Stream, TheTableLookWrapsTheHeadingAndShowsTheTimeOfDay) {
    const double noon = 46372.5 + 0.345 / 86400;  // 2026-12-16 12:00:00.345
    const std::vector<SheetRow> rows = {
        {std::string("Row"), std::string("Time"), std::string("Waiting for a CPU seconds")},
        {0.0, SheetTime{noon}, 0.5},
        {std::string("Row"), 1.0},  // a text below the heading does not wrap
        SheetRow{},
        SheetRow{std::string("a note under the table, on one line")},
    };
    const SheetLook look{.wrappedHeading = true, .timeOfDay = true};
    const std::vector<Record> records = Records(Biff8Stream(rows, look));

    const std::vector<const Record*> xfs = RecordsOf(records, kXf);
    ASSERT_EQ(xfs.size(), 18u) << "the heading's cell format follows the time's";
    for (std::size_t xf = 0; xf < 17; ++xf) EXPECT_EQ(xfs[xf]->body[6] & 0x08, 0) << "not wrapped: " << xf;
    const std::string& heading = xfs[17]->body;
    EXPECT_EQ(heading[6] & 0x08, 0x08) << "wrapped";
    EXPECT_EQ(heading[6] & 0x70, 0x20) << "at the bottom";
    EXPECT_EQ(heading[9] & 0x10, 0x10) << "its own alignment";
    EXPECT_EQ(U16At(heading, 2), 0u) << "General";
    EXPECT_EQ(U16At(heading, 4) & 0xFFF4, 0u) << "a cell format of style 0";

    using Formats = std::vector<std::tuple<std::uint16_t, std::uint16_t, std::uint16_t>>;
    EXPECT_EQ(LabelFormats(records), (Formats{{0, 0, 17}, {0, 1, 17}, {0, 2, 17}, {2, 0, 15}, {4, 0, 15}}));

    const std::vector<const Record*> formats = RecordsOf(records, kFormat);
    ASSERT_EQ(formats.size(), 1u);
    std::u16string code;
    for (std::size_t at = 5; at + 1 < formats[0]->body.size(); at += 2)
        code += static_cast<char16_t>(U16At(formats[0]->body, at));
    EXPECT_TRUE(code == u"HH:MM:SS.000");
    EXPECT_EQ(U16At(formats[0]->body, 2), code.size());

    const std::vector<Cell> cells = Cells(records);
    ASSERT_EQ(cells.size(), 4u);
    EXPECT_EQ(cells[1].xf, 16u);
    EXPECT_EQ(cells[1].bits, std::bit_cast<std::uint64_t>(noon)) << "the date stays in the value";

    // Widths for readers that take them: the time as shown, the heading whole on one line.
    const auto chars = [](int n) { return static_cast<std::uint16_t>(256 * (n + 1)); };
    using Widths = std::vector<std::pair<std::uint16_t, std::uint16_t>>;
    EXPECT_EQ(ColumnWidths(records), (Widths{{0, chars(3)}, {1, chars(12)}, {2, chars(25)}}));
}

TEST(Biff8Stream, EachPartOfTheLookStandsAlone) {
    const std::vector<SheetRow> rows = {{std::string("Time")}, {SheetTime{46372.5}}};
    struct Case {
        SheetLook look;
        std::size_t xfs;
        std::uint16_t headingXf;
        std::size_t formatLength;  // of the FORMAT record's body
    };
    const Case cases[] = {
        {{}, 17, 15, 5 + 2 * 23},
        {{.wrappedHeading = true}, 18, 17, 5 + 2 * 23},
        {{.timeOfDay = true}, 17, 15, 5 + 2 * 12},
        {{.wrappedHeading = true, .timeOfDay = true}, 18, 17, 5 + 2 * 12},
    };
    for (const Case& c : cases) {
        const std::vector<Record> records = Records(Biff8Stream(rows, c.look));
        const std::string name = std::to_string(c.look.wrappedHeading) + std::to_string(c.look.timeOfDay);
        EXPECT_EQ(RecordsOf(records, kXf).size(), c.xfs) << name;
        const auto formats = LabelFormats(records);
        ASSERT_EQ(formats.size(), 1u) << name;
        EXPECT_EQ(std::get<2>(formats[0]), c.headingXf) << name;
        const auto formatRecords = RecordsOf(records, kFormat);
        ASSERT_EQ(formatRecords.size(), 1u) << name;
        EXPECT_EQ(formatRecords[0]->body.size(), c.formatLength) << name;
    }
    EXPECT_EQ(Biff8Stream(rows), Biff8Stream(rows, SheetLook{})) << "the default look";
}

}  // namespace
}  // namespace zarvel
