#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "measure/file_channel.h"

namespace zarvel {

// Another Zarvel on the same folder would write the same names, and its close
// would delete our files in the middle of a cycle: a run holds an advisory
// flock on the hidden file ".zarvel.lock" in its folder. The lock dies with
// its process, so a Zarvel that was killed never blocks the next.
inline constexpr std::string_view kLockFileName = ".zarvel.lock";

struct LockError {
    bool inUse = false;  // another process holds the lock
    std::filesystem::path directory;
    FileError error;  // when !inUse: why the lock file could not be used

    // inUse: "Another Zarvel is testing the folder /home/me. Start again when it has stopped."
    // Otherwise as FileError, about the lock file.
    std::string Message() const;
};

class FolderLock {
public:
    FolderLock() = default;
    ~FolderLock();
    FolderLock(FolderLock&& other) noexcept;
    FolderLock& operator=(FolderLock&& other) noexcept;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // Takes the lock of `directory` without waiting; std::nullopt when taken.
    // A lock held before is let go first. The lock file is created when
    // missing; a link, pipe or anything else but a regular file at its name
    // is refused untouched.
    [[nodiscard]] std::optional<LockError> Take(const std::filesystem::path& directory);

    bool Held() const { return fd_ >= 0; }

    // Lets go; with `removeFile` the lock file is removed first, while still held.
    void Release(bool removeFile = false);

private:
    int fd_ = -1;
    std::filesystem::path lockPath_;
};

}  // namespace zarvel
