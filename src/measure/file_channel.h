#pragma once

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zarvel {

// What failed, on which path, and the system's error number.
struct FileError {
    std::string operation;  // "create or open", "write", "close", "delete"
    std::filesystem::path path;
    int code = 0;  // errno

    // "Could not write the test file /home/me/tmp1.raw: No space left on device (error 28)."
    std::string Message() const;
};

// A sequential output channel of our own over a file descriptor. Each Write
// copies its bytes into a buffer; a full buffer goes to the system in one call,
// resumed after short writes and interruptions. Close reports a failure of the
// final flush and of the close itself. The buffer is kept from one file to the
// next, so that a run allocates it once and not inside a timed interval.
class FileChannel {
public:
    static constexpr std::size_t kBufferSize = 1024 * 1024;

    FileChannel() = default;
    FileChannel(const FileChannel&) = delete;
    FileChannel& operator=(const FileChannel&) = delete;
    ~FileChannel();

    // Opens for reading and writing, creating the file when it is missing and
    // never truncating it; writing starts at the first byte.
    std::optional<FileError> Open(const std::filesystem::path& path);

    // False when the system refused the bytes; Close then says why.
    bool Write(std::string_view bytes) {
        if (bytes.size() <= kBufferSize - used_) [[likely]] {
            std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
            used_ += bytes.size();
            return true;
        }
        return WriteSlow(bytes);
    }
    // The same for a size known when compiling: inlined, the copy becomes a
    // plain store.
    template <std::size_t N>
    bool Write(const char (&bytes)[N]) {
        return Write(std::string_view(bytes, N));
    }

    std::optional<FileError> Close();

private:
    bool WriteSlow(std::string_view bytes);
    bool Flush();
    bool Fail(const char* operation, int code);

    int fd_ = -1;
    std::filesystem::path path_;
    std::unique_ptr<char[]> buffer_;
    std::size_t used_ = 0;
    std::optional<FileError> error_;
};

}  // namespace zarvel
