#include "engine/files/test_folder.h"

#include "base/retry.h"
#include "base/system_error_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <utility>

namespace zarvel {

std::string FolderChange::Message() const {
    std::string what;
    switch (kind) {
        case Kind::kRemoved:
            what = "was removed";
            break;
        case Kind::kMoved:
            what = "was moved or renamed";
            break;
        case Kind::kReplacedByLink:
            what = "was replaced by a link";
            break;
        case Kind::kReplacedByFolder:
            what = "was replaced by another folder";
            break;
        case Kind::kReplacedByOther:
            what = "was replaced by something that is not a folder";
            break;
        case Kind::kUnreachable:
            return "The test folder " + path.string() +
                   " could no longer be reached at its path during the run: " + SystemErrorText(code) +
                   ". The run has ended.";
    }
    return "The test folder " + path.string() + " " + what + " during the run; the run has ended.";
}

std::string FolderErrorMessage(const FileError& error) { return FileErrorMessage(error, "the test folder"); }

TestFolder::~TestFolder() { Close(); }

TestFolder::TestFolder(TestFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      device_(other.device_),
      inode_(other.inode_),
      path_(std::move(other.path_)) {}

TestFolder& TestFolder::operator=(TestFolder&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
        device_ = other.device_;
        inode_ = other.inode_;
        path_ = std::move(other.path_);
    }
    return *this;
}

std::optional<FileError> TestFolder::Open(const std::filesystem::path& path) {
    Close();
    const int fd = RetryInterrupted(
        [&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
    if (fd < 0) {
        const int openError = errno;
        struct stat found;
        if (::lstat(path.c_str(), &found) == 0 && S_ISLNK(found.st_mode)) {
            return FileError{FileOperation::Open, path, 0, "is a link"};
        }
        return FileError{FileOperation::Open, path, openError, {}};
    }
    struct stat opened;
    if (::fstat(fd, &opened) != 0) {
        const int statError = errno;
        ::close(fd);
        return FileError{FileOperation::Open, path, statError, {}};
    }
    fd_ = fd;
    device_ = opened.st_dev;
    inode_ = opened.st_ino;
    path_ = path;
    return std::nullopt;
}

bool TestFolder::SameFolder(const TestFolder& other) const {
    return IsOpen() && other.IsOpen() && device_ == other.device_ && inode_ == other.inode_;
}

std::optional<FolderChange> TestFolder::Check() const {
    struct stat held;
    if (::fstat(fd_, &held) != 0) return FolderChange{FolderChange::Kind::kUnreachable, path_, errno};
    // A removed folder keeps its inode while we hold it, with no links left.
    if (held.st_nlink == 0) return FolderChange{FolderChange::Kind::kRemoved, path_, 0};
    struct stat named;
    if (::lstat(path_.c_str(), &named) != 0) {
        const int lookUpError = errno;
        if (lookUpError == ENOENT) return FolderChange{FolderChange::Kind::kMoved, path_, 0};
        return FolderChange{FolderChange::Kind::kUnreachable, path_, lookUpError};
    }
    if (named.st_dev == device_ && named.st_ino == inode_) return std::nullopt;
    if (S_ISLNK(named.st_mode)) return FolderChange{FolderChange::Kind::kReplacedByLink, path_, 0};
    if (S_ISDIR(named.st_mode)) return FolderChange{FolderChange::Kind::kReplacedByFolder, path_, 0};
    return FolderChange{FolderChange::Kind::kReplacedByOther, path_, 0};
}

void TestFolder::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    device_ = 0;
    inode_ = 0;
    path_.clear();
}

}  // namespace zarvel
