// Writes the chart's BIFF8 stream for rows read from standard input to the file
// named on the command line, for biff8_check.py to open with a reader of its own.
// One row a line, its cells from column A on parted by blanks: a number as its
// bits in 16 hexadecimal digits, a text as "t" and its UTF-8 bytes in
// hexadecimal, a time as "d" and the bits of its day number, "-" for an empty cell. Bits, not decimals, so
// that nothing is rounded on the way and the locale has no say. With --table-look,
// in the look of the chart's table on the clipboard.
#include "chart/sample_chart.h"
#include "report/biff8.h"

#include <bit>
#include <clocale>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::optional<double> DoubleFromBits(const std::string& hex) {
    if (hex.size() != 16 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        return std::nullopt;
    }
    return std::bit_cast<double>(std::stoull(hex, nullptr, 16));
}

std::optional<zarvel::SheetCell> CellOf(const std::string& token) {
    if (token == "-") return zarvel::SheetCell();
    if (!token.empty() && token[0] == 't') {
        std::string hex = token.substr(1), text;
        if (hex.size() % 2 != 0 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
            return std::nullopt;
        }
        for (std::size_t at = 0; at < hex.size(); at += 2) {
            text += static_cast<char>(std::stoi(hex.substr(at, 2), nullptr, 16));
        }
        return zarvel::SheetCell(text);
    }
    if (!token.empty() && token[0] == 'd') {
        if (std::optional<double> days = DoubleFromBits(token.substr(1)))
            return zarvel::SheetCell(zarvel::SheetTime{*days});
        return std::nullopt;
    }
    if (std::optional<double> number = DoubleFromBits(token)) return zarvel::SheetCell(*number);
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    // As the program runs: in the user's locale.
    std::setlocale(LC_ALL, "");
    const bool tableLook = argc == 3 && std::string(argv[1]) == "--table-look";
    if (argc != 2 && !tableLook) {
        std::cerr << "usage: biff8_sample [--table-look] OUTPUT < rows\n";
        return 2;
    }
    std::vector<zarvel::SheetRow> rows;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream fields(line);
        zarvel::SheetRow row;
        for (std::string token; fields >> token;) {
            std::optional<zarvel::SheetCell> cell = CellOf(token);
            if (!cell) {
                std::cerr << "biff8_sample: not a row: " << line << '\n';
                return 2;
            }
            row.push_back(*cell);
        }
        rows.push_back(std::move(row));
    }
    if (rows.size() > zarvel::kMaxSheetRows) {
        std::cerr << "biff8_sample: more rows than a sheet holds\n";
        return 2;
    }
    std::ofstream out(argv[argc - 1], std::ios::binary);
    out << zarvel::Biff8Stream(rows, tableLook ? zarvel::kTableLook : zarvel::SheetLook{});
    out.close();
    if (!out) {
        std::cerr << "biff8_sample: could not write " << argv[argc - 1] << '\n';
        return 1;
    }
    return 0;
}
