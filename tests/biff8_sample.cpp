// Writes the chart's BIFF8 stream for rows read from standard input to the file
// named on the command line, for biff8_check.py to open with a reader of its own.
// One row a line: the label's bits and the value's bits as 16 hexadecimal digits
// each, or "-" for a row without a value. Bits, not decimals, so that nothing is
// rounded on the way and the locale has no say.
#include "chart/biff8.h"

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

}  // namespace

int main(int argc, char** argv) {
    // As the program runs: in the user's locale.
    std::setlocale(LC_ALL, "");
    if (argc != 2) {
        std::cerr << "usage: biff8_sample OUTPUT < rows\n";
        return 2;
    }
    std::vector<zarvel::SheetRow> rows;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream fields(line);
        std::string labelHex, valueHex, rest;
        fields >> labelHex >> valueHex;
        std::optional<double> label = DoubleFromBits(labelHex);
        std::optional<double> value = DoubleFromBits(valueHex);
        if (!label || (!value && valueHex != "-") || fields >> rest) {
            std::cerr << "biff8_sample: not a row: " << line << '\n';
            return 2;
        }
        rows.push_back({*label, value});
    }
    if (rows.size() > zarvel::kMaxSheetRows) {
        std::cerr << "biff8_sample: more rows than a sheet holds\n";
        return 2;
    }
    std::ofstream out(argv[1], std::ios::binary);
    out << zarvel::Biff8Stream(rows);
    out.close();
    if (!out) {
        std::cerr << "biff8_sample: could not write " << argv[1] << '\n';
        return 1;
    }
    return 0;
}
