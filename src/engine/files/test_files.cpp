#include "engine/files/test_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "base/decimal_text.h"
#include "base/number.h"

namespace zarvel {

std::string TestFileName(long long n) { return "tmp" + DecimalText(n) + ".raw"; }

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

std::optional<std::int32_t> WriteCount(std::string_view sizeText) {
    return RoundToInt32(ParseLeadingNumber(sizeText) * 1024.0 / 16.0);
}

std::optional<FileError> WriteTestFile(FileChannel& channel, const TestFolder& folder, std::string_view name,
                                       std::int32_t writeCount, bool syncToDisk, PhaseMarks* marks) {
    if (auto openError = channel.Open(folder, name)) return openError;
    if (marks) marks->opened = Clock::now();
    // A refused write or flush is reported by Close.
    (void)channel.WriteRepeated16(kChunk, writeCount);
    const bool handedOver = channel.HandOver();
    if (marks) marks->written = Clock::now();
    if (syncToDisk) {
        if (handedOver) (void)channel.SyncToDisk();
        if (marks) marks->flushed = Clock::now();
    } else if (marks) {
        marks->flushed = marks->written;
    }
    return channel.Close();
}

std::optional<FileError> DeleteTestFile(const TestFolder& folder, std::string_view name) {
    const std::string named(name);
    if (::unlinkat(folder.Descriptor(), named.c_str(), 0) != 0) {
        return FileError{FileOperation::Delete, folder.Path() / named, errno, {}};
    }
    return std::nullopt;
}

namespace {

enum class Removal { Removed, NotOurs, Failed };

// Our file `name` removed; errno in `code` when it was ours and stays.
Removal RemoveOwnFile(const TestFolder& folder, std::string_view name, int& code) noexcept {
    try {
        const std::string named(name);
        struct stat found;
        if (::fstatat(folder.Descriptor(), named.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0)
            return Removal::NotOurs;
        if (!RefusalFor(found).empty()) return Removal::NotOurs;
        // unlinkat without AT_REMOVEDIR cannot remove a folder, and removes a
        // link itself, never what it points to, should one have taken the
        // name since the look.
        if (::unlinkat(folder.Descriptor(), named.c_str(), 0) == 0) return Removal::Removed;
        code = errno;
        // Gone meanwhile: not left behind.
        return code == ENOENT ? Removal::NotOurs : Removal::Failed;
    } catch (...) {
        code = ENOMEM;
        return Removal::Failed;
    }
}

void NoteFailure(CleanUpReport& report, const TestFolder& folder, int code) noexcept {
    if (report.errorNumber != 0) return;
    report.errorNumber = code;
    try {
        report.folder = folder.Path();
    } catch (...) {
        // The count and the reason stand without the folder's name.
    }
}

}  // namespace

bool DeleteOwnFile(const TestFolder& folder, std::string_view name) noexcept {
    int code = 0;
    return RemoveOwnFile(folder, name, code) == Removal::Removed;
}

void DeleteOwnFile(const TestFolder& folder, std::string_view name, CleanUpReport& report) noexcept {
    int code = 0;
    switch (RemoveOwnFile(folder, name, code)) {
        case Removal::Removed:
            ++report.removed;
            break;
        case Removal::NotOurs:
            break;
        case Removal::Failed:
            ++report.left;
            NoteFailure(report, folder, code);
            break;
    }
}

std::vector<std::string> ListOwnTestFiles(const TestFolder& folder, CleanUpReport& report) noexcept {
    std::vector<std::string> names;
    if (folder.Descriptor() < 0) return names;
    // A listing of its own: a descriptor of the folder with its own position,
    // opened relative to the held one, which fdopendir takes over and closedir
    // releases.
    int listingFd = ::openat(folder.Descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listingFd < 0) {
        NoteFailure(report, folder, errno);
        return names;
    }
    DIR* listing = ::fdopendir(listingFd);
    if (!listing) {
        NoteFailure(report, folder, errno);
        ::close(listingFd);
        return names;
    }
    try {
        while (const dirent* entry = ::readdir(listing)) {
            if (!IsTestFileName(entry->d_name)) continue;
            struct stat found;
            if (::fstatat(folder.Descriptor(), entry->d_name, &found, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (RefusalFor(found).empty()) names.emplace_back(entry->d_name);
        }
    } catch (...) {
        // The close goes on whatever happens here.
        NoteFailure(report, folder, ENOMEM);
    }
    ::closedir(listing);
    return names;
}

CleanUpReport DeleteAllTestFiles(const TestFolder& folder) noexcept {
    CleanUpReport report;
    for (const std::string& name : ListOwnTestFiles(folder, report)) DeleteOwnFile(folder, name, report);
    return report;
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
