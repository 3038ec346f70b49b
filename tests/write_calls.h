#pragma once

#include <fstream>
#include <optional>
#include <string>

namespace zarvel {

// Whether this process's write calls are all its own code's: not under
// AddressSanitizer, whose runtime makes write calls of its own.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr const char* kWriteCallsNotOurs = "the sanitizer's runtime makes write calls of its own";
#else
inline constexpr const char* kWriteCallsNotOurs = nullptr;
#endif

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
