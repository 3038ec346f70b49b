/*
 * Keeps a run's folder to one process with an exclusive, non-waiting flock on a lock file inside
 * it. Take opens or creates the file, refuses anything that is not a regular file, and locks it.
 * It then checks that the path still names the locked file; if the file was removed or replaced in
 * between, the attempt is repeated, up to kTakeAttempts times. The descriptor stays open while the
 * lock is held, and Release removes the file only while the name still points at it.
 */
#include "measure/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <utility>

namespace zarvel {
namespace {

// Each attempt beyond the first follows a holder that removed the lock file
// between our open and our flock; more than a few means the folder is busy.
constexpr int kTakeAttempts = 8;

bool SameFile(const struct stat& a, const struct stat& b) {
    // Device and inode together identify a file, whatever names it has.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True when `fd` is still the file that `path` names.
bool StillNamed(int fd, const std::filesystem::path& path) {
    struct stat held;
    struct stat named;
    // A link count of zero means the file was unlinked after the open, so locking it would guard
    // nothing.
    return ::fstat(fd, &held) == 0 && held.st_nlink > 0 && ::lstat(path.c_str(), &named) == 0 &&
           SameFile(held, named);
}

}  // namespace

std::string LockError::Message() const {
    if (inUse) {
        return "Another Zarvel is testing the folder " + directory.string() +
               ". Start again when it has stopped.";
    }
    return FileErrorMessage(error, "the lock file");
}

FolderLock::~FolderLock() { Release(); }

// The moved-from lock gets -1, so its destructor releases nothing.
FolderLock::FolderLock(FolderLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), lockPath_(std::move(other.lockPath_)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
    if (this != &other) {
        // The lock held before is let go without removing its file.
        Release();
        fd_ = std::exchange(other.fd_, -1);
        lockPath_ = std::move(other.lockPath_);
    }
    return *this;
}

std::optional<LockError> FolderLock::Take(const std::filesystem::path& directory) {
    Release();
    const std::filesystem::path lockPath = directory / kLockFileName;
    auto failure = [&](const char* operation, int code, std::string refusal) {
        return LockError{false, directory, FileError{operation, lockPath, code, std::move(refusal)}};
    };
    const LockError inUse{true, directory, FileError{}};

    for (int attempt = 0; attempt < kTakeAttempts; ++attempt) {
        const int fd = OpenWithoutFollowing(lockPath, O_RDONLY | O_CREAT, 0644);
        if (fd < 0) {
            int openError = errno;
            struct stat found;
            // When the open fails, whatever stands at the name is examined, so a non-regular file
            // is reported with its refusal text instead of a bare error number.
            if (::lstat(lockPath.c_str(), &found) == 0) {
                if (std::string refusal = NotARegularFile(found.st_mode); !refusal.empty()) {
                    return failure("create or open", 0, std::move(refusal));
                }
            }
            return failure("create or open", openError, {});
        }
        struct stat opened;
        if (::fstat(fd, &opened) != 0) {
            int statError = errno;
            ::close(fd);
            return failure("create or open", statError, {});
        }
        if (std::string refusal = NotARegularFile(opened.st_mode); !refusal.empty()) {
            ::close(fd);
            return failure("create or open", 0, std::move(refusal));
        }

        bool lockFailed;
        do {
            lockFailed = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        } while (lockFailed && errno == EINTR);
        if (lockFailed) {
            int lockError = errno;
            ::close(fd);
            // EWOULDBLOCK means another descriptor holds the lock; that is reported as in use,
            // with no error number.
            if (lockError == EWOULDBLOCK) return inUse;
            return failure("lock", lockError, {});
        }
        // A file unlinked or replaced between the open and the flock is closed, and the loop tries
        // again with whatever now stands at the name.
        if (StillNamed(fd, lockPath)) {
            fd_ = fd;
            lockPath_ = lockPath;
            return std::nullopt;
        }
        ::close(fd);
    }
    return inUse;
}

void FolderLock::Release(bool removeFile) {
    if (fd_ < 0) return;
    // Only our own file goes: a name that now stands for another file may be
    // another Zarvel's lock.
    if (removeFile && StillNamed(fd_, lockPath_)) ::unlink(lockPath_.c_str());
    ::close(fd_);
    fd_ = -1;
    lockPath_.clear();
}

}  // namespace zarvel
