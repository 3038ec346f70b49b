#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zarvel {

// What was done to a file when it failed.
enum class FileOperation { CreateOrOpen, Open, Read, Write, FlushToDisk, Close, Delete, Lock };

// "create or open", "open", "read", "write", "flush to the disk", "close",
// "delete", "lock": the verb of "Could not … the test file".
std::string_view OperationText(FileOperation operation);

// What failed, on which path, and the system's error number; or what is wrong
// with what lies at the path, when we refused to touch it.
struct FileError {
    FileOperation operation = FileOperation::CreateOrOpen;
    std::filesystem::path path;
    int code = 0;         // errno; 0 for a refusal
    std::string refusal;  // "is a link", "is not a regular file", "has other names (hard links)",
                          // "belongs to another user"; empty when the system failed

    // True when the file was opened, so that this run may have created or written it.
    bool Opened() const;

    // "Could not write the test file /home/me/tmp1.raw: No space left on device (error 28)."
    // A refusal: "Could not use the test file /home/me/tmp1.raw: it is a link; it was left as it is."
    std::string Message() const;
};

// The message of `error` for a file that the user knows as `what` ("the test file").
std::string FileErrorMessage(const FileError& error, std::string_view what);

// Opens `path` with `flags` and O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, again when
// interrupted: a link is never followed and a special file never blocks the
// open. A descriptor, or -1 with errno set.
int OpenWithoutFollowing(const std::filesystem::path& path, int flags, mode_t mode);
// The same for `name` in the folder open at `folderFd` (openat).
int OpenWithoutFollowing(int folderFd, const char* name, int flags, mode_t mode);

// openat(`folderFd`, `name`, `flags`, `mode`) with just the flags given, again
// when interrupted. A descriptor, or -1 with errno set.
int OpenRetried(int folderFd, const char* name, int flags, mode_t mode);

// Hands `bytes` to `fd` whole, resuming short and interrupted writes; `written`
// counts what went. 0, or the errno of the write that failed.
int WriteWhole(int fd, std::string_view bytes, std::size_t& written);

// What lies at a path whose file type is `mode`'s when it is not a regular
// file: "is a link", "is not a regular file"; empty for a regular file.
std::string NotARegularFile(mode_t mode);

// Empty for the only thing a run may write or remove: a regular file with one
// name that the effective user owns. Otherwise what is wrong with it:
// NotARegularFile's texts, "has other names (hard links)", "belongs to another user".
std::string RefusalFor(const struct stat& found);

class TestFolder;

// A sequential output channel of our own over a file descriptor. Each write
// copies its 16 bytes into a buffer; a full buffer goes to the system in one call,
// resumed after short writes and interruptions: a 2000 kB file is two calls,
// 1 MiB and 976 KiB. Unbuffered, each 16-byte write is a call of its own. Close reports a failure of the
// final flush, of the flush to the disk and of the close itself. The buffer is
// kept from one file to the next, so that a run allocates it once and not
// inside a timed interval.
class FileChannel {
public:
    // Each hand-over to the system costs more than the copy of a buffer that
    // outgrows the core's 1 MiB cache: a 2000 kB file through buffers of 64,
    // 128, 256, 512 KiB, 1, 2 and 4 MiB took 1.58-1.61, 1.35-1.38, 1.22,
    // 1.12-1.17, 1.11-1.13, 1.16-1.17 and 1.15-1.16 times one write of its
    // bytes (write_bench, three runs): 1 MiB is the fastest.
    static constexpr std::size_t kBufferSize = 1024 * 1024;

    // A buffer of `bufferBytes` (a whole number of 16-byte writes, at least
    // one), kBufferSize unless a benchmark compares sizes.
    explicit FileChannel(std::size_t bufferBytes = kBufferSize);
    FileChannel(const FileChannel&) = delete;
    FileChannel& operator=(const FileChannel&) = delete;
    ~FileChannel();

    // Allocates the buffer and touches every page of it, so that no allocation
    // or first-touch page fault lands inside a timed interval. Called at every
    // Start; Open calls it when nobody has.
    void Prepare();

    // Opens `name` in `folder` for reading and writing, relative to the
    // folder's descriptor, creating the file when it is missing (mode 0666
    // before the umask) and never truncating it; writing starts at the first
    // byte. A link is never followed and a special file never blocks the
    // open. Only a regular file with one name that the effective user owns is
    // kept open; anything else is closed again untouched and reported as a
    // refusal. Errors name the folder's path and `name`; `folder` must stay
    // open until Close.
    [[nodiscard]] std::optional<FileError> Open(const TestFolder& folder, std::string_view name);

    // Unbuffered: every 16-byte write goes to the system at once, in a call
    // of its own (a 2000 kB file: 128,000 calls). Buffered unless set; a
    // change takes effect at the next Open.
    void SetUnbuffered(bool unbuffered) { wantUnbuffered_ = unbuffered; }
    bool Unbuffered() const { return wantUnbuffered_; }

    // `count` writes of the same 16 bytes, each copied into the buffer on its
    // own, a full buffer handed to the system in one call (unbuffered: each
    // write handed over at once); false when the
    // system refused the bytes, and Close then says why. The buffer's cursor
    // stays in a register for the whole series: a copy through a char pointer
    // may change any member, so that a loop of single-write calls loads and
    // stores the cursor in memory at each write, which costs more than the
    // copy itself. Four copies to a turn of the loop (see the measurement in
    // the definition).
    bool WriteRepeated16(const char (&bytes)[16], std::int64_t count);

    // Hands what is buffered to the system; false when the system refused
    // the bytes, now or before, and Close then says why.
    bool HandOver() { return Flush(); }
    // Flushes the file to the disk; false when that failed or an earlier step
    // did (nothing is tried then), and Close then says why.
    bool SyncToDisk();

    // Hands what is buffered to the system, then with `syncToDisk` flushes the
    // file to the disk before closing it; reports the first failure.
    [[nodiscard]] std::optional<FileError> Close(bool syncToDisk = false);

    // The call that flushes a descriptor to the disk: ::fsync unless set, so
    // that tests can watch it or make it fail. nullptr restores ::fsync.
    using SyncCall = int (*)(int fd);
    void SetSyncCall(SyncCall call);

private:
    bool WriteSlow(std::string_view bytes);
    bool Flush();
    bool Fail(FileOperation operation, int code);
    void Refuse(std::string refusal);
    std::filesystem::path FilePath() const;

    int fd_ = -1;
    // What the open named, for messages only: the path is put together when
    // an error needs it, never inside a timed interval.
    const TestFolder* folder_ = nullptr;
    std::string name_;
    std::size_t bufferBytes_;
    std::unique_ptr<char[]> buffer_;
    std::size_t used_ = 0;
    std::optional<FileError> error_;
    SyncCall sync_ = nullptr;
    bool wantUnbuffered_ = false;
    bool unbuffered_ = false;  // as it was at the Open
};

}  // namespace zarvel
