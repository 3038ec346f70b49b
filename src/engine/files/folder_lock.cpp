#include "engine/files/folder_lock.h"

#include "base/retry.h"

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

// kLockFileName's text, ending in a zero, for the system's calls.
constexpr const char* kLockFileNameZ = ".zarvel.lock";
static_assert(kLockFileName == kLockFileNameZ);

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True when `fd` is still the file that the lock file's name in the folder
// open at `folderFd` stands for.
bool StillNamed(int fd, int folderFd) {
    struct stat held;
    struct stat named;
    return ::fstat(fd, &held) == 0 && held.st_nlink > 0 &&
           ::fstatat(folderFd, kLockFileNameZ, &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(held, named);
}

// 0, or the errno of a flock that failed.
int LockNow(int fd) {
    const bool lockFailed = RetryInterrupted([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) != 0;
    return lockFailed ? errno : 0;
}

// What a file system says when it does not lock folders: NFS, for one, turns
// a flock into a POSIX lock, which takes a descriptor open for writing.
bool RefusesLockOnFolder(int code) {
    return code == EBADF || code == ENOLCK || code == EOPNOTSUPP || code == EINVAL;
}

}  // namespace

std::string LockError::Message() const {
    if (inUse) {
        return "Another Zarvel is testing the folder " + directory.string() +
               ". Start again when it has stopped.";
    }
    return FileErrorMessage(error, aboutFolder ? "the test folder" : "the lock file");
}

FolderLock::~FolderLock() { Release(); }

FolderLock::FolderLock(FolderLock&& other) noexcept
    : method_(other.method_),
      fd_(std::exchange(other.fd_, -1)),
      folderFd_(std::exchange(other.folderFd_, -1)),
      onFile_(std::exchange(other.onFile_, false)),
      directory_(std::move(other.directory_)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
    if (this != &other) {
        Release();
        method_ = other.method_;
        fd_ = std::exchange(other.fd_, -1);
        folderFd_ = std::exchange(other.folderFd_, -1);
        onFile_ = std::exchange(other.onFile_, false);
        directory_ = std::move(other.directory_);
    }
    return *this;
}

std::optional<LockError> FolderLock::Take(const std::filesystem::path& directory) {
    Release();
    TestFolder folder;
    if (std::optional<FileError> folderError = folder.Open(directory)) {
        return LockError{false, directory, *folderError, true};
    }
    return Take(folder);
}

std::optional<LockError> FolderLock::Take(const TestFolder& folder) {
    Release();
    directory_ = folder.Path();
    // A descriptor of the folder of our own, with an open file description of
    // its own: a flock belongs to the description, so that a second lock in
    // this process is turned away as one in another process is.
    const int own = RetryInterrupted(
        [&] { return ::openat(folder.Descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (own < 0)
        return LockError{false, directory_, FileError{FileOperation::Open, directory_, errno, {}}, true};

    if (method_ == LockMethod::kFolder) {
        const int lockError = LockNow(own);
        if (lockError == 0) {
            fd_ = own;
            return std::nullopt;
        }
        if (!RefusesLockOnFolder(lockError)) {
            ::close(own);
            if (lockError == EWOULDBLOCK) return LockError{true, directory_, FileError{}};
            return LockError{false, directory_, FileError{FileOperation::Lock, directory_, lockError, {}},
                             true};
        }
    }
    folderFd_ = own;
    onFile_ = true;
    std::optional<LockError> fileError = TakeLockFile();
    if (fileError) Release();
    return fileError;
}

std::optional<LockError> FolderLock::TakeLockFile() {
    const std::filesystem::path lockPath = directory_ / kLockFileName;
    auto failure = [&](FileOperation operation, int code, std::string refusal) {
        return LockError{false, directory_, FileError{operation, lockPath, code, std::move(refusal)}};
    };
    const LockError inUse{true, directory_, FileError{}};

    for (int attempt = 0; attempt < kTakeAttempts; ++attempt) {
        const int fd = OpenWithoutFollowing(folderFd_, kLockFileNameZ, O_RDONLY | O_CREAT, 0644);
        if (fd < 0) {
            int openError = errno;
            struct stat found;
            if (::fstatat(folderFd_, kLockFileNameZ, &found, AT_SYMLINK_NOFOLLOW) == 0) {
                if (std::string refusal = NotARegularFile(found.st_mode); !refusal.empty()) {
                    return failure(FileOperation::CreateOrOpen, 0, std::move(refusal));
                }
            }
            return failure(FileOperation::CreateOrOpen, openError, {});
        }
        struct stat opened;
        if (::fstat(fd, &opened) != 0) {
            int statError = errno;
            ::close(fd);
            return failure(FileOperation::CreateOrOpen, statError, {});
        }
        if (std::string refusal = NotARegularFile(opened.st_mode); !refusal.empty()) {
            ::close(fd);
            return failure(FileOperation::CreateOrOpen, 0, std::move(refusal));
        }
        if (const int lockError = LockNow(fd); lockError != 0) {
            ::close(fd);
            if (lockError == EWOULDBLOCK) return inUse;
            return failure(FileOperation::Lock, lockError, {});
        }
        if (StillNamed(fd, folderFd_)) {
            fd_ = fd;
            return std::nullopt;
        }
        ::close(fd);
    }
    return inUse;
}

std::optional<LockError> FolderLock::Keep() {
    if (!onFile_ || fd_ < 0 || StillNamed(fd_, folderFd_)) return std::nullopt;
    // The name was removed or stands for another file now: the lock we hold
    // keeps nobody out. Ours again, or whoever took it in between says so.
    const int lost = std::exchange(fd_, -1);
    std::optional<LockError> lockError = TakeLockFile();
    ::close(lost);
    return lockError;
}

void FolderLock::Release(bool removeFile) {
    if (fd_ >= 0) {
        // Only our own file goes: a name that now stands for another file may
        // be another Zarvel's lock.
        if (onFile_ && removeFile && StillNamed(fd_, folderFd_)) ::unlinkat(folderFd_, kLockFileNameZ, 0);
        ::close(fd_);
    }
    if (folderFd_ >= 0) ::close(folderFd_);
    fd_ = -1;
    folderFd_ = -1;
    onFile_ = false;
    directory_.clear();
}

}  // namespace zarvel
