/*
 * Names, recognises, writes and deletes the numbered test files "tmp<n>.raw", and picks the
 * directory that holds them. DeleteAllTestFiles removes every name IsTestFileName accepts,
 * whatever wrote it. WriteTestFile drives a FileChannel through open, repeated writes and close,
 * with the count from WriteCount.
 */
#include "measure/test_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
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
    // At least one character must sit between "tmp" and ".raw", and it may not start with a zero:
    // "tmp12.raw" passes, while "tmp.raw", "tmp012.raw" and "tmp-3.raw" fail.
    if (name.size() <= prefix.size() + suffix.size()) return false;
    if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
    std::string_view number = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (number.front() == '0') return false;
    for (char c : number) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

std::optional<std::int32_t> WriteCount(std::string_view sizeText) {
    // The leading number times 64, so "4" gives 4 * 1024 / 16 = 256 writes.
    return RoundToInt32(ParseLeadingNumber(sizeText) * 1024.0 / 16.0);
}

std::optional<FileError> WriteTestFile(FileChannel& channel, const std::filesystem::path& path,
                                       std::int32_t writeCount, bool syncToDisk) {
    if (auto openError = channel.Open(path)) return openError;
    (void)channel.WriteRepeated16(kChunk, writeCount);  // a refused write is reported by Close
    return channel.Close(syncToDisk);
}

std::optional<FileError> DeleteTestFile(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0) return FileError{"delete", path, errno, {}};
    return std::nullopt;
}

void DeleteAllTestFiles(const std::filesystem::path& directory) noexcept {
    int directoryFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directoryFd < 0) return;
    // fdopendir takes the descriptor over; closedir releases it.
    DIR* listing = ::fdopendir(directoryFd);
    if (!listing) {
        ::close(directoryFd);
        return;
    }
    // The try catches a failed allocation in the vector, so closedir still runs and nothing leaves
    // this noexcept function.
    try {
        // Names are gathered first and removed only after the listing is read, so the directory
        // does not change while readdir walks it; a failed unlinkat is ignored.
        std::vector<std::string> doomed;
        while (const dirent* entry = ::readdir(listing)) {
            if (IsTestFileName(entry->d_name)) doomed.emplace_back(entry->d_name);
        }
        // unlinkat without AT_REMOVEDIR cannot remove a folder, and removes a
        // link itself, never what it points to.
        for (const std::string& name : doomed) ::unlinkat(::dirfd(listing), name.c_str(), 0);
    } catch (...) {
        // The window closes whatever happens here.
    }
    ::closedir(listing);
}

std::filesystem::path TestFileDirectory() {
    // HOME when set and non-empty, then the password entry's home, then the working directory, and
    // "." when even that fails.
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && *entry->pw_dir) {
        return entry->pw_dir;
    }
    std::error_code error;
    std::filesystem::path here = std::filesystem::current_path(error);
    return error ? std::filesystem::path(".") : here;
}

}  // namespace zarvel
