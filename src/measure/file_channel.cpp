/*
 * Buffers a test file's bytes in memory and hands them to the system in large writes. Open resets
 * the fill level and the stored error. Write copies bytes into the buffer and calls WriteSlow only
 * when they do not fit; WriteSlow flushes each time the buffer is full. Close flushes what is left
 * and then closes the file. The first failure is kept in error_ and later ones are dropped, so
 * Close reports the cause.
 */
#include "measure/file_channel.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

namespace zarvel {

std::string FileError::Message() const {
    return "Could not " + operation + " the test file " + path.string() + ": " + std::strerror(code) +
           " (error " + std::to_string(code) + ").";
}

FileChannel::~FileChannel() {
    if (fd_ >= 0) ::close(fd_);
}

bool FileChannel::Fail(const char* operation, int code) {
    // Only the first failure is kept, so a later close error never hides an earlier write error.
    if (!error_) error_ = FileError{operation, path_, code};
    return false;
}

std::optional<FileError> FileChannel::Open(const std::filesystem::path& path) {
    if (fd_ >= 0) ::close(fd_);
    path_ = path;
    used_ = 0;
    error_.reset();
    do {
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) {
        Fail("create or open", errno);
        return error_;
    }
    if (!buffer_) buffer_.reset(new char[kBufferSize]);
    return std::nullopt;
}

bool FileChannel::WriteSlow(std::string_view bytes) {
    while (!bytes.empty()) {
        if (used_ == kBufferSize && !Flush()) return false;
        // With used_ at 1,048,000 and 1000 bytes to write, 576 bytes fill the buffer, it is
        // flushed, and the other 424 bytes start it anew.
        std::size_t take = std::min(bytes.size(), kBufferSize - used_);
        std::memcpy(buffer_.get() + used_, bytes.data(), take);
        used_ += take;
        bytes.remove_prefix(take);
    }
    return true;
}

bool FileChannel::Flush() {
    if (error_) return false;
    const char* next = buffer_.get();
    std::size_t left = used_;
    while (left > 0) {
        ssize_t written = ::write(fd_, next, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return Fail("write", errno);
        }
        // A write that takes no bytes would repeat forever, so it counts as an I/O error.
        if (written == 0) return Fail("write", EIO);
        next += written;
        left -= static_cast<std::size_t>(written);
    }
    used_ = 0;
    return true;
}

std::optional<FileError> FileChannel::Close() {
    if (fd_ < 0) return error_;
    Flush();
    int fd = fd_;
    fd_ = -1;
    used_ = 0;
    // On Linux the descriptor is released even when close is interrupted.
    if (::close(fd) != 0 && errno != EINTR) Fail("close", errno);
    return error_;
}

}  // namespace zarvel
