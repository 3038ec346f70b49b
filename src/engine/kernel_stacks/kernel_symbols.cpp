#include "engine/kernel_stacks/kernel_symbols.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace zarvel {
namespace {

bool IsFunctionType(char type) { return type == 't' || type == 'T' || type == 'w' || type == 'W'; }

}  // namespace

KernelSymbols KernelSymbols::FromText(std::string_view text) {
    std::vector<std::pair<std::uint64_t, std::string>> found;
    while (!text.empty()) {
        const std::size_t lineEnd = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, lineEnd);
        text.remove_prefix(std::min(lineEnd + 1, text.size()));
        // address, one space, the type, one space, the name, then perhaps "\t[module]"
        const std::size_t space = line.find(' ');
        if (space == std::string_view::npos || space + 3 >= line.size() || line[space + 2] != ' ') continue;
        std::uint64_t address = 0;
        const auto [end, error] = std::from_chars(line.data(), line.data() + space, address, 16);
        if (error != std::errc() || end != line.data() + space || address == 0) continue;
        if (!IsFunctionType(line[space + 1])) continue;
        std::string_view name = line.substr(space + 3);
        name = name.substr(0, std::min(name.find_first_of("\t "), name.size()));
        // "blk_mq_run_hw_queue.part.0" is blk_mq_run_hw_queue; a name from the dot on is no function's.
        if (const std::size_t dot = name.find('.'); dot != std::string_view::npos && dot > 0)
            name = name.substr(0, dot);
        if (name.empty()) continue;
        found.emplace_back(address, std::string(name));
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    KernelSymbols symbols;
    symbols.addresses_.reserve(found.size());
    symbols.names_.reserve(found.size());
    for (auto& [address, name] : found) {
        symbols.addresses_.push_back(address);
        symbols.names_.push_back(std::move(name));
    }
    return symbols;
}

KernelSymbols KernelSymbols::FromFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return FromText(text.str());
}

std::string KernelSymbols::NameOf(std::uint64_t address) const {
    auto at = std::upper_bound(addresses_.begin(), addresses_.end(), address);
    if (at != addresses_.begin()) return names_[static_cast<std::size_t>(at - addresses_.begin()) - 1];
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(address));
    return hex;
}

}  // namespace zarvel
