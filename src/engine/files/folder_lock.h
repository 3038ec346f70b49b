#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "engine/files/file_channel.h"
#include "engine/files/test_folder.h"

namespace zarvel {

// Another Zarvel on the same folder would write the same names, and its close
// would delete our files in the middle of a cycle: a run holds an advisory
// flock on its folder. Where the file system allows it the lock is on the
// folder itself, through a descriptor of its own, so that no name in the
// folder can be removed from under it and a renamed folder keeps it. Where
// the file system refuses a lock on a folder (NFS) it is on the hidden file
// ".zarvel.lock" in the folder instead. Either lock dies with its process, so
// a Zarvel that was killed never blocks the next.
inline constexpr std::string_view kLockFileName = ".zarvel.lock";

enum class LockMethod {
    kFolder,    // the folder itself, the lock file where the file system refuses that
    kLockFile,  // the lock file always, as where the file system refuses a lock on a folder
};

struct LockError {
    bool inUse = false;  // another process holds the lock
    std::filesystem::path directory;
    FileError error;           // when !inUse: why the lock could not be taken
    bool aboutFolder = false;  // `error` is about the folder itself, not the lock file

    // inUse: "Another Zarvel is testing the folder /home/me. Start again when it has stopped."
    // Otherwise as FileError, about the lock file or the folder.
    std::string Message() const;
};

class FolderLock {
public:
    explicit FolderLock(LockMethod method = LockMethod::kFolder) : method_(method) {}
    ~FolderLock();
    FolderLock(FolderLock&& other) noexcept;
    FolderLock& operator=(FolderLock&& other) noexcept;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // Takes the lock of `folder` without waiting; std::nullopt when taken.
    // A lock held before is let go first. On the lock file: the file is
    // created when missing, relative to the folder's descriptor; a link, pipe
    // or anything else but a regular file at its name is refused untouched.
    [[nodiscard]] std::optional<LockError> Take(const TestFolder& folder);
    // The same for the folder at `directory`, opened as TestFolder opens it.
    [[nodiscard]] std::optional<LockError> Take(const std::filesystem::path& directory);

    bool Held() const { return fd_ >= 0; }

    // Called once per cycle of a run. The lock on the folder needs nothing.
    // The lock file is looked at: when its name has been removed or now
    // stands for something else, it is made and taken again, so that a
    // second Zarvel's Start is refused while the run goes. An error when it
    // cannot be: another Zarvel took it in between, or something that is
    // not a regular file is at its name.
    [[nodiscard]] std::optional<LockError> Keep();

    // Lets go; with `removeFile` the lock file is removed first, while still held.
    void Release(bool removeFile = false);

private:
    std::optional<LockError> TakeLockFile();

    LockMethod method_;
    int fd_ = -1;        // the folder's own descriptor when onFile_ is false, else the lock file's
    int folderFd_ = -1;  // on the lock file: a descriptor of the folder, for the file's name
    bool onFile_ = false;
    std::filesystem::path directory_;  // for messages
};

}  // namespace zarvel
