#include "measure/test_files.h"

#include <pwd.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/decimal_text.h"
#include "base/number.h"

namespace zarvel {

std::filesystem::path TestFilePath(const std::filesystem::path& directory, long long n) {
    return directory / ("tmp" + DecimalText(n) + ".raw");
}

bool IsTestFileName(std::string_view name) {
    constexpr std::string_view prefix = "tmp";
    constexpr std::string_view suffix = ".raw";
    if (name.size() <= prefix.size() + suffix.size()) return false;
    if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
    std::string_view number = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (number.front() == '0') return false;
    for (char c : number) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

std::string ChunkText() { return std::string(kChunkBytes, 'a'); }

std::optional<std::int32_t> WriteCount(std::string_view sizeText) {
    return RoundToInt32(ParseLeadingNumber(sizeText) * 1024.0 / 16.0);
}

std::optional<FileError> WriteTestFile(FileChannel& channel, const std::filesystem::path& path,
                                       std::int32_t writeCount, std::string_view chunk) {
    if (auto error = channel.Open(path)) return error;
    auto writeAll = [&](const auto& bytes) {
        for (std::int32_t i = 0; i < writeCount; ++i) {
            if (!channel.Write(bytes)) break;
        }
    };
    if (chunk.size() == kChunkBytes) {
        char fixed[kChunkBytes];  // the usual chunk, copied with a size the compiler knows
        std::memcpy(fixed, chunk.data(), kChunkBytes);
        writeAll(fixed);
    } else {
        writeAll(chunk);
    }
    return channel.Close();
}

std::optional<FileError> WriteTestFile(const std::filesystem::path& path, std::int32_t writeCount,
                                       std::string_view chunk) {
    FileChannel channel;
    return WriteTestFile(channel, path, writeCount, chunk);
}

std::optional<FileError> DeleteTestFile(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0) return FileError{"delete", path, errno};
    return std::nullopt;
}

void DeleteAllTestFiles(const std::filesystem::path& directory) noexcept {
    try {
        std::error_code error;
        std::vector<std::filesystem::path> doomed;
        for (auto it = std::filesystem::directory_iterator(directory, error);
             !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
            if (!IsTestFileName(it->path().filename().native())) continue;
            std::error_code statusError;
            if (it->symlink_status(statusError).type() == std::filesystem::file_type::directory) continue;
            doomed.push_back(it->path());
        }
        for (const auto& path : doomed) ::unlink(path.c_str());
    } catch (...) {
        // The window closes whatever happens here.
    }
}

std::filesystem::path TestFileDirectory() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && *entry->pw_dir) {
        return entry->pw_dir;
    }
    std::error_code error;
    std::filesystem::path here = std::filesystem::current_path(error);
    return error ? std::filesystem::path(".") : here;
}

}  // namespace zarvel
