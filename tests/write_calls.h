#pragma once

#include <fstream>
#include <optional>
#include <string>

namespace zarvel {

// The write calls this process has made so far, as the kernel counts them
// (syscw in /proc/self/io: every write, short or not, counts once); empty
// where the kernel keeps no such count. Reading it makes no write call.
inline std::optional<long long> WriteCallsSoFar() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value) {
        if (key == "syscw:") return value;
    }
    return std::nullopt;
}

}  // namespace zarvel
