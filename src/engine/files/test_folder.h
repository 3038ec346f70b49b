#pragma once

#include <sys/types.h>
#include <filesystem>
#include <optional>
#include <string>

#include "engine/files/file_channel.h"

namespace zarvel {

// What became of a held folder since it was opened, seen from its path.
struct FolderChange {
    enum class Kind {
        kRemoved,           // the folder itself was removed
        kMoved,             // nothing is at its path any more: moved or renamed
        kReplacedByLink,    // a link is at its path now
        kReplacedByFolder,  // another folder is at its path now
        kReplacedByOther,   // something that is not a folder is at its path now
        kUnreachable,       // its path cannot be looked up any more; `code` says why
    };
    Kind kind = Kind::kRemoved;
    std::filesystem::path path;
    int code = 0;  // errno, for kUnreachable

    // "The test folder /home/me/t was moved or renamed during the run; the run has ended."
    std::string Message() const;

    bool operator==(const FolderChange& other) const = default;
};

// The folder a run writes in, opened once and held by its descriptor, so that
// a folder swapped, renamed or replaced behind the run's back cannot send its
// files anywhere else: every create, check, delete and lock of the run and of
// the clean-up goes through the descriptor (openat, fstatat, unlinkat). The
// path serves the messages and Check alone.
class TestFolder {
public:
    TestFolder() = default;
    ~TestFolder();
    TestFolder(TestFolder&& other) noexcept;
    TestFolder& operator=(TestFolder&& other) noexcept;
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;

    // Opens the folder at `path` for reading (O_DIRECTORY | O_NOFOLLOW |
    // O_CLOEXEC); a folder held before is let go first. A link at the last
    // component is refused ("is a link"), never followed; any other failure
    // is the system's, with operation "open".
    [[nodiscard]] std::optional<FileError> Open(const std::filesystem::path& path);

    bool IsOpen() const { return fd_ >= 0; }
    int Descriptor() const { return fd_; }
    const std::filesystem::path& Path() const { return path_; }

    // True when both hold the same folder (device and inode).
    bool SameFolder(const TestFolder& other) const;

    // Whether the folder is still in place: not removed, and its path still
    // names it. One fstat and one lstat, cheap enough for every cycle.
    [[nodiscard]] std::optional<FolderChange> Check() const;

    void Close();

private:
    int fd_ = -1;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    std::filesystem::path path_;
};

// The message of a FileError about the folder itself: "Could not open the test folder …".
std::string FolderErrorMessage(const FileError& error);

}  // namespace zarvel
