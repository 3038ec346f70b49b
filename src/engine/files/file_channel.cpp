#include "engine/files/file_channel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>

#include "base/retry.h"
#include "base/system_error_text.h"
#include "base/verify.h"
#include "engine/files/test_folder.h"

namespace zarvel {

std::string RefusalFor(const struct stat& found) {
    if (std::string refusal = NotARegularFile(found.st_mode); !refusal.empty()) return refusal;
    if (found.st_nlink > 1) return "has other names (hard links)";
    if (found.st_uid != ::geteuid()) return "belongs to another user";
    return {};
}

int OpenWithoutFollowing(const std::filesystem::path& path, int flags, mode_t mode) {
    return OpenWithoutFollowing(AT_FDCWD, path.c_str(), flags, mode);
}

int OpenWithoutFollowing(int folderFd, const char* name, int flags, mode_t mode) {
    return OpenRetried(folderFd, name, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
}

int OpenRetried(int folderFd, const char* name, int flags, mode_t mode) {
    return RetryInterrupted([&] { return ::openat(folderFd, name, flags, mode); });
}

int WriteWhole(int fd, std::string_view bytes, std::size_t& written) {
    while (written < bytes.size()) {
        const ssize_t count =
            RetryInterrupted([&] { return ::write(fd, bytes.data() + written, bytes.size() - written); });
        if (count < 0) return errno;
        if (count == 0) return EIO;
        written += static_cast<std::size_t>(count);
    }
    return 0;
}

std::string NotARegularFile(mode_t mode) {
    if (S_ISLNK(mode)) return "is a link";
    if (!S_ISREG(mode)) return "is not a regular file";
    return {};
}

std::string_view OperationText(FileOperation operation) {
    switch (operation) {
        case FileOperation::CreateOrOpen:
            return "create or open";
        case FileOperation::Open:
            return "open";
        case FileOperation::Read:
            return "read";
        case FileOperation::Write:
            return "write";
        case FileOperation::FlushToDisk:
            return "flush to the disk";
        case FileOperation::Close:
            return "close";
        case FileOperation::Delete:
            return "delete";
        case FileOperation::Lock:
            return "lock";
    }
    VERIFY(false);
    return {};
}

bool FileError::Opened() const {
    switch (operation) {
        case FileOperation::Write:
        case FileOperation::FlushToDisk:
        case FileOperation::Close:
            return true;
        case FileOperation::CreateOrOpen:
        case FileOperation::Open:
        case FileOperation::Read:
        case FileOperation::Delete:
        case FileOperation::Lock:
            return false;
    }
    VERIFY(false);
    return false;
}

std::string FileError::Message() const { return FileErrorMessage(*this, "the test file"); }

std::string FileErrorMessage(const FileError& error, std::string_view what) {
    std::string message;
    if (!error.refusal.empty()) {
        message.append("Could not use ").append(what).append(" ").append(error.path.string());
        return message.append(": it ").append(error.refusal).append("; it was left as it is.");
    }
    message.append("Could not ").append(OperationText(error.operation)).append(" ").append(what).append(" ");
    return message.append(error.path.string()).append(": ").append(SystemErrorText(error.code)).append(".");
}

FileChannel::FileChannel(std::size_t bufferBytes) : bufferBytes_(bufferBytes) {
    VERIFY(bufferBytes >= 16 && bufferBytes % 16 == 0);
}

FileChannel::~FileChannel() {
    if (fd_ >= 0) ::close(fd_);
}

std::filesystem::path FileChannel::FilePath() const {
    return folder_ ? folder_->Path() / name_ : std::filesystem::path(name_);
}

bool FileChannel::Fail(FileOperation operation, int code) {
    if (!error_) error_ = FileError{operation, FilePath(), code, {}};
    return false;
}

void FileChannel::Refuse(std::string refusal) {
    if (!error_) error_ = FileError{FileOperation::CreateOrOpen, FilePath(), 0, std::move(refusal)};
}

void FileChannel::Prepare() {
    if (!buffer_) buffer_.reset(new char[bufferBytes_]);
    std::memset(buffer_.get(), 0, bufferBytes_);
}

void FileChannel::SetSyncCall(SyncCall call) { sync_ = call; }

std::optional<FileError> FileChannel::Open(const TestFolder& folder, std::string_view name) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    folder_ = &folder;
    name_.assign(name);
    used_ = 0;
    error_.reset();
    unbuffered_ = wantUnbuffered_;
    if (!buffer_) Prepare();

    const int fd = OpenWithoutFollowing(folder.Descriptor(), name_.c_str(), O_RDWR | O_CREAT, 0666);
    if (fd < 0) {
        // A link, a folder, a socket or someone else's file makes the open
        // fail; say what it is rather than how the open failed.
        int openError = errno;
        struct stat found;
        if (::fstatat(folder.Descriptor(), name_.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0) {
            if (std::string refusal = RefusalFor(found); !refusal.empty()) {
                Refuse(std::move(refusal));
                return error_;
            }
        }
        Fail(FileOperation::CreateOrOpen, openError);
        return error_;
    }

    struct stat opened;
    if (::fstat(fd, &opened) != 0) {
        Fail(FileOperation::CreateOrOpen, errno);
        ::close(fd);
        return error_;
    }
    if (std::string refusal = RefusalFor(opened); !refusal.empty()) {
        ::close(fd);
        Refuse(std::move(refusal));
        return error_;
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        Fail(FileOperation::CreateOrOpen, errno);
        ::close(fd);
        return error_;
    }
    fd_ = fd;
    return std::nullopt;
}

bool FileChannel::WriteSlow(std::string_view bytes) {
    while (!bytes.empty()) {
        if (used_ == bufferBytes_ && !Flush()) return false;
        std::size_t take = std::min(bytes.size(), bufferBytes_ - used_);
        std::memcpy(buffer_.get() + used_, bytes.data(), take);
        used_ += take;
        bytes.remove_prefix(take);
    }
    return true;
}

bool FileChannel::WriteRepeated16(const char (&bytes)[16], std::int64_t count) {
    if (unbuffered_) {
        if (error_) return false;
        for (; count > 0; --count) {
            std::size_t written = 0;
            if (int code = WriteWhole(fd_, std::string_view(bytes, sizeof bytes), written))
                return Fail(FileOperation::Write, code);
        }
        return true;
    }
    // The chunk in a local whose address never escapes, so that no copy into
    // the buffer can be taken to change it: it stays in one vector register.
    char chunk[16];
    std::memcpy(chunk, bytes, sizeof chunk);
    while (count > 0) {
        // As many whole writes as the buffer has room for, the cursor in a register.
        const auto room = static_cast<std::int64_t>((bufferBytes_ - used_) / 16);
        const std::int64_t now = std::min(count, room);
        char* out = buffer_.get() + used_;
        // Four writes to a turn of the loop, each still its own 16-byte copy:
        // the processor takes one turn a cycle but stores two copies, and a
        // 2000 kB file took 1.10 times one write of its bytes so against 1.22
        // with one write a turn (eight a turn: 1.22; four runs, interleaved).
        std::int64_t i = 0;
        for (; i + 4 <= now; i += 4) {
            std::memcpy(out, chunk, sizeof chunk);
            std::memcpy(out + 16, chunk, sizeof chunk);
            std::memcpy(out + 32, chunk, sizeof chunk);
            std::memcpy(out + 48, chunk, sizeof chunk);
            out += 64;
        }
        for (; i < now; ++i) {
            std::memcpy(out, chunk, sizeof chunk);
            out += 16;
        }
        used_ = static_cast<std::size_t>(out - buffer_.get());
        count -= now;
        if (count > 0) {
            // The write that fills the buffer: hands it to the system first.
            if (!WriteSlow(std::string_view(chunk, sizeof chunk))) return false;
            --count;
        }
    }
    return true;
}

bool FileChannel::Flush() {
    if (error_) return false;
    std::size_t written = 0;
    if (int code = WriteWhole(fd_, std::string_view(buffer_.get(), used_), written))
        return Fail(FileOperation::Write, code);
    used_ = 0;
    return true;
}

bool FileChannel::SyncToDisk() {
    if (fd_ < 0 || error_) return false;
    SyncCall sync = sync_ ? sync_ : ::fsync;
    if (RetryInterrupted([&] { return sync(fd_); }) != 0) return Fail(FileOperation::FlushToDisk, errno);
    return true;
}

std::optional<FileError> FileChannel::Close(bool syncToDisk) {
    if (fd_ < 0) return error_;
    if (Flush() && syncToDisk) (void)SyncToDisk();
    int fd = fd_;
    fd_ = -1;
    used_ = 0;
    // On Linux the descriptor is released even when close is interrupted.
    if (const int code = CloseError(fd)) Fail(FileOperation::Close, code);
    return error_;
}

}  // namespace zarvel
