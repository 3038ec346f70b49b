#include "report/log_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/retry.h"
#include "base/system_error_text.h"
#include "base/verify.h"

namespace zarvel {
namespace {

constexpr std::uint32_t kZstdMagic = 0xFD2FB528;  // the first four bytes, little-endian

}  // namespace

LogSource::~LogSource() { Close(); }

void LogSource::Close() {
    if (ownsFd_ && fd_ >= 0) static_cast<void>(CloseError(fd_));
    fd_ = -1;
    ownsFd_ = false;
    if (zstd_) ZSTD_freeDCtx(zstd_);
    zstd_ = nullptr;
    regular_ = damaged_ = false;
    bytesRead_ = 0;
    totalBytes_.reset();
    first_.clear();
    packedBegin_ = packedEnd_ = 0;
    frameLeft_ = 0;
}

std::optional<std::string> LogSource::Open(const std::filesystem::path& path) {
    Close();
    if (path == "-") {
        fd_ = STDIN_FILENO;
    } else {
        // Not blocking on a named pipe without a writer; reading blocks again below.
        fd_ = RetryInterrupted([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); });
        if (fd_ < 0) return SystemErrorAtEnd(errno);
        ownsFd_ = true;
        const int flags = ::fcntl(fd_, F_GETFL);
        if (flags >= 0) static_cast<void>(::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK));
    }
    struct stat status {};
    if (::fstat(fd_, &status) != 0) return SystemErrorAtEnd(errno);
    if (S_ISDIR(status.st_mode)) return "it is a folder, not a file.";
    regular_ = S_ISREG(status.st_mode);
    if (regular_) totalBytes_ = static_cast<std::uint64_t>(status.st_size);

    // The first four bytes tell zstd's frame from text.
    char magic[4];
    std::size_t got = 0;
    std::optional<std::string> error;
    while (got < sizeof magic) {
        const std::size_t count = ReadRaw(magic + got, sizeof magic - got, error);
        if (error) return error;
        if (count == 0) break;
        got += count;
    }
    if (got == 0) return "it is empty.";
    std::uint32_t word = 0;
    if (got == sizeof magic) {
        for (int i = 3; i >= 0; --i) word = (word << 8) | static_cast<unsigned char>(magic[i]);
    }
    if (word == kZstdMagic) {
        zstd_ = ZSTD_createDCtx();
        VERIFY(zstd_ != nullptr);
        packed_.resize(ZSTD_DStreamInSize());
        std::memcpy(packed_.data(), magic, got);
        packedEnd_ = got;
    } else {
        first_.assign(magic, got);
    }
    return std::nullopt;
}

std::size_t LogSource::ReadRaw(char* into, std::size_t room, std::optional<std::string>& error) {
    const ssize_t count = RetryInterrupted([&] { return ::read(fd_, into, room); });
    if (count < 0) {
        error = SystemErrorAtEnd(errno);
        return 0;
    }
    bytesRead_ += static_cast<std::uint64_t>(count);
    return static_cast<std::size_t>(count);
}

LogSource::Got LogSource::Read(char* into, std::size_t room, std::size_t& budget) {
    Got got;
    if (fd_ < 0 || damaged_ || room == 0) return got;
    if (!first_.empty()) {
        got.bytes = std::min(room, first_.size());
        std::memcpy(into, first_.data(), got.bytes);
        first_.erase(0, got.bytes);
        return got;
    }
    if (!zstd_) {
        got.bytes = ReadRaw(into, std::min(room, std::max<std::size_t>(budget, 1)), got.error);
        budget -= std::min(budget, got.bytes);
        return got;
    }
    for (;;) {
        if (packedBegin_ == packedEnd_) {
            const std::size_t count = ReadRaw(
                packed_.data(), std::min(packed_.size(), std::max<std::size_t>(budget, 1)), got.error);
            if (count == 0) return got;
            packedBegin_ = 0;
            packedEnd_ = count;
            budget -= std::min(budget, count);
        }
        ZSTD_inBuffer in{packed_.data(), packedEnd_, packedBegin_};
        ZSTD_outBuffer out{into, room, 0};
        const std::size_t result = ZSTD_decompressStream(zstd_, &out, &in);
        packedBegin_ = in.pos;
        if (ZSTD_isError(result)) {
            got.damage = ZSTD_getErrorName(result);
            damaged_ = true;
            return got;
        }
        frameLeft_ = result;
        got.bytes = out.pos;
        if (out.pos > 0) return got;
    }
}

}  // namespace zarvel
