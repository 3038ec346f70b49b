#include "report/sample_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/counted.h"
#include "base/local_time.h"
#include "base/retry.h"
#include "base/verify.h"
#include "engine/files/file_channel.h"
#include "engine/tally/sleep_reason.h"
#include "report/others_text.h"
#include "report/report_text.h"

namespace zarvel {
namespace {

// The phases' cells and the delete's, each after a comma.
void AppendPhaseCells(std::string& out, const SampleStamp& stamp) {
    for (std::optional<float> phase : MeasuredPhases(stamp)) {
        out += ',';
        if (phase) out += SampleText(*phase);
    }
    out += ',';
    if (std::optional<float> deleteSeconds = MeasuredDelete(stamp)) out += SampleText(*deleteSeconds);
}

void AppendCsvLine(std::string& out, const SampleRecord& record) {
    const SampleStamp& stamp = record.sample.stamp;
    AppendLocalTime(out, stamp.when);
    out += ',';
    out += DecimalText(stamp.run);
    out += ',';
    out += DecimalText(stamp.number);
    out += ',';
    out += SampleText(record.sample.seconds);
    out += ',';
    out += PlainValueText(stamp.sizeKilobytes);
    out += ',';
    AppendCsvCell(out, record.folder.native());
    out += stamp.sync ? ",yes" : ",no";
    for (std::optional<float> part : stamp.split.MeasuredParts()) {
        out += ',';
        if (part) out += SampleText(*part);
    }
    AppendPhaseCells(out, stamp);
    out += ',';
    out += ReasonId(stamp.reason);
    out += ',';
    if (record.sample.others) AppendCsvCell(out, OthersText(*record.sample.others));
    out += '\n';
}

}  // namespace

std::string CsvLine(const SampleRecord& record) {
    std::string line;
    AppendCsvLine(line, record);
    return line;
}

SampleRecord RecordOf(const StampedSample& sample, const std::vector<std::filesystem::path>& folders) {
    VERIFY(sample.stamp.folder < folders.size());
    return SampleRecord{sample, folders[sample.stamp.folder]};
}

std::string SamplesCsv(std::span<const StampedSample> samples,
                       const std::vector<std::filesystem::path>& folders) {
    std::string csv(kCsvHeader);
    for (const StampedSample& sample : samples) AppendCsvLine(csv, RecordOf(sample, folders));
    return csv;
}

SampleLog::~SampleLog() { static_cast<void>(Close()); }

std::filesystem::path SampleLog::RunsPath() const {
    if (!IsOpen() || !regular_) return {};
    std::filesystem::path runs = path_;
    runs += ".runs.txt";
    return runs;
}

std::optional<std::string> SampleLog::NoteRun(long long run, const std::filesystem::path& folder,
                                              std::string_view fileSystem, double sizeKilobytes, bool sync,
                                              bool unbuffered) {
    const std::filesystem::path runs = RunsPath();
    if (runs.empty()) return std::nullopt;
    const std::string line = RunsFileLine(run, LocalTimeText(std::chrono::system_clock::now()), folder,
                                          fileSystem, sizeKilobytes, WritesText(sync, unbuffered));
    const int fd = OpenRetried(AT_FDCWD, runs.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return FileErrorMessage(FileError{FileOperation::Open, runs, errno, {}}, "the log's runs file");
    std::size_t written = 0;
    int code = WriteWhole(fd, line, written);
    if (const int closeCode = CloseError(fd); closeCode != 0 && code == 0) code = closeCode;
    if (code != 0)
        return FileErrorMessage(FileError{FileOperation::Write, runs, code, {}}, "the log's runs file");
    return std::nullopt;
}

namespace {

// The log, unlike a test file, is opened through links: a pipe from the
// shell, --log >(zstd > run.csv.zst), is a link in /dev/fd, and a log is a
// file the user named, not one in a folder that others may write in.
int OpenInterrupted(const std::filesystem::path& path, int flags, mode_t mode) {
    return OpenRetried(AT_FDCWD, path.c_str(), flags, mode);
}

// Opens the log for appending without waiting for a reader of a pipe;
// `created` says whether this open made the file. -1 with errno on failure.
int OpenForAppending(const std::filesystem::path& path, bool& created) {
    constexpr int kFlags = O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC;
    created = false;
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = OpenInterrupted(path, kFlags | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) {
            created = true;
            return fd;
        }
        if (errno != EEXIST) return -1;
        fd = OpenInterrupted(path, kFlags, 0);
        // ENOENT: removed between the two opens, or a link that points at
        // nothing yet.
        if (fd >= 0 || errno != ENOENT) return fd;
    }
    return OpenInterrupted(path, kFlags | O_CREAT, 0666);
}

std::string SamplesMissing(std::size_t count) {
    std::string text = " ";
    text += Counted(static_cast<long long>(count), "sample", "samples");
    text += " did not reach it.";
    return text;
}

}  // namespace

std::string SampleLog::Message(FileOperation operation, int code) const {
    lastCode_ = code;
    return FileErrorMessage(FileError{operation, path_, code, {}}, "the log");
}

std::string SampleLog::Refusal(const char* refusal) const {
    lastCode_ = 0;
    return FileErrorMessage(FileError{FileOperation::Open, path_, 0, refusal}, "the log");
}

std::optional<std::string> SampleLog::Open(const std::filesystem::path& path) {
    if (auto closeError = Close()) return closeError;
    path_ = path;
    bool created = false;
    const int fd = OpenForAppending(path, created);
    if (fd < 0) {
        const int code = errno;
        struct stat found {};
        // A pipe's open for writing fails so, instead of blocking, while nobody reads it.
        if (code == ENXIO && ::stat(path.c_str(), &found) == 0 && S_ISFIFO(found.st_mode)) {
            return Refusal("is a pipe with no reader");
        }
        return Message(FileOperation::Open, code);
    }

    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        const int code = errno;
        ::close(fd);
        return Message(FileOperation::Open, code);
    }
    regular_ = S_ISREG(status.st_mode);
    if (regular_ && status.st_size > 0) {
        if (auto notOurs = CheckHeader(status.st_dev, status.st_ino)) {
            ::close(fd);
            return notOurs;
        }
    }
    // From here on the log's writes wait for a slow reader as a file's do.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int code = errno;
        ::close(fd);
        return Message(FileOperation::Open, code);
    }
    fd_ = fd;
    lastWrite_ = now_();
    if (!regular_ || status.st_size == 0) {
        std::size_t kept = 0;
        if (auto headerError = WriteLines(kCsvHeader, kept)) {
            struct stat atPath {};
            if (created && ::lstat(path.c_str(), &atPath) == 0 && atPath.st_dev == status.st_dev &&
                atPath.st_ino == status.st_ino) {
                ::unlink(path.c_str());
            }
            ::close(fd_);
            fd_ = -1;
            return headerError;
        }
    }
    return std::nullopt;
}

std::optional<std::string> SampleLog::CheckHeader(dev_t device, ino_t inode) const {
    // The log's own descriptor only writes; a second one reads its start.
    const int reader = OpenInterrupted(path_, O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
    if (reader < 0) return Message(FileOperation::Read, errno);
    struct stat status {};
    if (::fstat(reader, &status) != 0) {
        const int code = errno;
        ::close(reader);
        return Message(FileOperation::Read, code);
    }
    std::string start(kCsvHeader.size(), '\0');
    std::size_t got = 0;
    int code = 0;
    while (got < start.size()) {
        const ssize_t count = RetryInterrupted(
            [&] { return ::pread(reader, start.data() + got, start.size() - got, static_cast<off_t>(got)); });
        if (count < 0) code = errno;
        if (count <= 0) break;
        got += static_cast<std::size_t>(count);
    }
    ::close(reader);
    if (code != 0) return Message(FileOperation::Read, code);
    if (status.st_dev != device || status.st_ino != inode) return Refusal("was replaced while it was opened");
    const std::string_view begins = std::string_view(start).substr(0, got);
    if (begins != kCsvHeader) {
        // An older Zarvel's header: its first columns, then the line's end.
        for (const std::size_t columns : {kOlderLogColumns, kLogColumnsBeforeOthers}) {
            const std::string older = LogColumnList(LogColumn::Time, static_cast<LogColumn>(columns - 1));
            if (!begins.starts_with(older + "\n") && !begins.starts_with(older + "\r\n")) continue;
            const std::size_t lacking = kLogColumnNames.size() - columns;
            const std::string refusal = "is a log of an older Zarvel, without the " +
                                        std::string(lacking == 1 ? "column " : "columns ") +
                                        LogColumnList(static_cast<LogColumn>(columns), LogColumn::Others) +
                                        " that this Zarvel writes: name a new file for the log";
            return Refusal(refusal.c_str());
        }
        const std::string refusal = "is not a log of Zarvel's: its first line is not " +
                                    std::string(kCsvHeader.substr(0, kCsvHeader.size() - 1));
        return Refusal(refusal.c_str());
    }
    return std::nullopt;
}

std::optional<std::string> SampleLog::Add(const SampleRecord& record) {
    VERIFY(IsOpen());
    const Clock::time_point now = now_();
    if (waiting_.empty()) oldestWaiting_ = now;
    AppendCsvLine(waiting_, record);
    if (now - lastWrite_ >= std::chrono::seconds(1) || waiting_.size() >= kMaxWaiting) return Flush();
    return std::nullopt;
}

std::optional<std::string> SampleLog::FlushDue() {
    if (waiting_.empty() || now_() - oldestWaiting_ < kMaxAge) return std::nullopt;
    return Flush();
}

std::optional<std::string> SampleLog::Flush() {
    if (waiting_.empty()) return std::nullopt;
    lastWrite_ = now_();
    std::size_t kept = 0;
    auto writeError = WriteLines(waiting_, kept);
    waiting_.erase(0, kept);
    if (writeError) {
        *writeError +=
            SamplesMissing(static_cast<std::size_t>(std::count(waiting_.begin(), waiting_.end(), '\n')));
    }
    return writeError;
}

std::optional<std::string> SampleLog::WriteLines(std::string_view lines, std::size_t& kept) {
    struct stat before {};
    const bool sized = regular_ && ::fstat(fd_, &before) == 0;
    std::size_t written = 0;
    const int code = WriteWhole(fd_, lines, written);
    kept = written;
    if (code == 0) return std::nullopt;

    const std::size_t lastBreak = lines.substr(0, written).rfind('\n');
    const std::size_t whole = lastBreak == std::string_view::npos ? 0 : lastBreak + 1;
    struct stat after {};
    // Cut back only when the file grew by exactly our bytes: what another
    // program appended meanwhile is not ours to take away.
    if (whole < written && sized && ::fstat(fd_, &after) == 0 &&
        after.st_size == before.st_size + static_cast<off_t>(written)) {
        const int cut =
            RetryInterrupted([&] { return ::ftruncate(fd_, before.st_size + static_cast<off_t>(whole)); });
        if (cut == 0) kept = whole;
    }
    return Message(FileOperation::Write, code);
}

void SampleLog::ReleaseUndeleted() {
    if (!undeleted_) return;
    if (waiting_.empty()) oldestWaiting_ = now_();  // its age counts from its cycle, for FlushDue
    AppendCsvLine(waiting_, *undeleted_);
    undeleted_.reset();
}

std::optional<std::string> SampleLog::Close() {
    if (fd_ < 0) return std::nullopt;
    ReleaseUndeleted();
    auto closeError = Flush();
    waiting_.clear();
    const int fd = fd_;
    fd_ = -1;
    // On Linux the descriptor is released even when close is interrupted.
    if (const int code = CloseError(fd); code != 0 && !closeError)
        closeError = Message(FileOperation::Close, code);
    return closeError;
}

std::optional<RunError> SampleLog::AsRunError(std::optional<std::string> message) const {
    if (!message) return std::nullopt;
    return RunError{RunErrorKind::Log, path_, lastCode_, std::move(*message)};
}

std::optional<RunError> SampleLog::NoteRun(const RunNote& note) {
    lastCode_ = 0;
    return AsRunError(
        NoteRun(note.run, note.folder, note.fileSystem, note.sizeKilobytes, note.sync, note.unbuffered));
}

std::optional<RunError> SampleLog::Record(const StampedSample& sample, const std::filesystem::path& folder) {
    VERIFY(IsOpen());
    ReleaseUndeleted();
    undeleted_ = SampleRecord{sample, folder};
    if (now_() - lastWrite_ >= std::chrono::seconds(1) || waiting_.size() >= kMaxWaiting)
        return AsRunError(Flush());
    return std::nullopt;
}

std::optional<RunError> SampleLog::RecordDelete(const StampedSample& sample) {
    if (!undeleted_) return std::nullopt;
    const SampleStamp& stamp = undeleted_->sample.stamp;
    if (stamp.run == sample.stamp.run && stamp.number == sample.stamp.number)
        undeleted_->sample.stamp.deleteSeconds = sample.stamp.deleteSeconds;
    ReleaseUndeleted();
    return std::nullopt;
}

std::optional<RunError> SampleLog::FlushRecords() { return AsRunError(Flush()); }
std::optional<RunError> SampleLog::FlushDueRecords() { return AsRunError(FlushDue()); }
std::optional<RunError> SampleLog::CloseRecords() { return AsRunError(Close()); }

}  // namespace zarvel
