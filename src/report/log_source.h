#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct ZSTD_DCtx_s;

namespace zarvel {

// Where a log's text comes from, apart from what the text says: a file, or
// standard input for "-"; plain, or compressed with zstd (told by its first
// four bytes, not its name). A file that grows while it is read (a log that
// another Zarvel still writes) is followed: a read at its end gives nothing
// now, and the next read takes what was added since.
class LogSource {
public:
    LogSource() = default;
    LogSource(const LogSource&) = delete;
    LogSource& operator=(const LogSource&) = delete;
    ~LogSource();

    // Opens `path` ("-": standard input) and reads its first bytes. What is
    // wrong, for the reader to say after the log's name: "No such file or
    // directory (error 2).", "it is a folder, not a file.", "it is empty.".
    [[nodiscard]] std::optional<std::string> Open(const std::filesystem::path& path);
    void Close();

    // What was read, and what stopped it.
    struct Got {
        std::size_t bytes = 0;              // of text, into the room given
        std::optional<std::string> error;   // the system's, of a read that failed: "… (error 5)."
        std::optional<std::string> damage;  // zstd's word for data that does not decode
    };
    // Up to `room` bytes of text into `into`, reading about `budget` bytes of
    // the file at most (at least one read), less what it read. Nothing at
    // the end of what there is now, on an error, and on damage; after
    // damage, nothing ever again.
    Got Read(char* into, std::size_t room, std::size_t& budget);

    bool Compressed() const { return zstd_ != nullptr; }
    // A regular file, read to its end at each call; not a pipe.
    bool Regular() const { return regular_; }
    // Compressed data that ended inside a frame: the text was cut off.
    bool InFrame() const { return zstd_ && (frameLeft_ != 0 || packedBegin_ != packedEnd_); }
    // Of the file as it lies on the disk, compressed or not.
    std::uint64_t BytesRead() const { return bytesRead_; }
    // The file's size where it is known (not for a pipe).
    std::optional<std::uint64_t> TotalBytes() const { return totalBytes_; }

private:
    std::size_t ReadRaw(char* into, std::size_t room, std::optional<std::string>& error);

    int fd_ = -1;
    bool ownsFd_ = false;
    bool regular_ = false;
    bool damaged_ = false;
    std::uint64_t bytesRead_ = 0;
    std::optional<std::uint64_t> totalBytes_;
    // The first bytes, read to tell zstd from text, until text takes them.
    std::string first_;
    // The compressed input not yet decoded is packed_[packedBegin_, packedEnd_).
    ZSTD_DCtx_s* zstd_ = nullptr;
    std::vector<char> packed_;
    std::size_t packedBegin_ = 0, packedEnd_ = 0;
    std::size_t frameLeft_ = 0;  // zstd's last word: 0 at the end of a frame
};

}  // namespace zarvel
