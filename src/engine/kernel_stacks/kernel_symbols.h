#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zarvel {

// The kernel's functions by address, read once from /proc/kallsyms, to name
// the frames of a kernel stack. Where the addresses are hidden (they read as
// 0 without CAP_SYSLOG, or with kptr_restrict at 2) nothing is named and a
// frame shows as its address.
class KernelSymbols {
public:
    KernelSymbols() = default;
    // The text of /proc/kallsyms: "ffffffff81000000 T _stext" and "… t name [module]".
    static KernelSymbols FromText(std::string_view text);
    static KernelSymbols FromFile(const std::filesystem::path& path = "/proc/kallsyms");

    // The function that holds `address`: the name of the nearest function at
    // or below it, without the compiler's suffix (".isra.0", ".cold"); the
    // address in hex ("0xffffffff81234567") where none is known.
    std::string NameOf(std::uint64_t address) const;
    std::size_t Size() const { return addresses_.size(); }

private:
    std::vector<std::uint64_t> addresses_;  // sorted
    std::vector<std::string> names_;        // beside them
};

}  // namespace zarvel
