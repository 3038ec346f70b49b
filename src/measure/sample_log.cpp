/*
 * Appends each sample to a log file as a CSV line, stamped with its local time in ISO 8601 form.
 * Add formats the line into a waiting buffer. The buffer is written out once a second has passed
 * since the last write or once it reaches kMaxWaiting. Flush keeps any unwritten tail for the next
 * attempt, and Close makes a last flush before closing.
 */
#include "measure/sample_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "base/verify.h"
#include "measure/file_channel.h"

namespace zarvel {
namespace {

// `value` (not negative) in at least `width` digits, zeros in front.
char* PutDigits(char* out, long long value, int width) {
    // Twenty places hold any long long, whose largest value has nineteen digits.
    char digits[20];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    // PutDigits(out, 7, 2) gives "07"; a value longer than the width is never cut, and zero still
    // gives one digit.
    for (int pad = count; pad < width; ++pad) *out++ = '0';
    while (count > 0) *out++ = digits[--count];
    return out;
}

void AppendLocalTime(std::string& out, std::chrono::system_clock::time_point when) {
    // Flooring, not truncating, keeps the milliseconds between 0 and 999 for times before the
    // epoch too.
    const auto inMilliseconds = std::chrono::floor<std::chrono::milliseconds>(when);
    const auto inSeconds = std::chrono::floor<std::chrono::seconds>(inMilliseconds);
    const time_t wholeSeconds = static_cast<time_t>(inSeconds.time_since_epoch().count());
    struct tm local {};
    // Every time a system_clock can hold lies within the years time_t covers.
    const struct tm* converted = ::localtime_r(&wholeSeconds, &local);
    VERIFY(converted != nullptr);

    // An offset with seconds, as some zones had before 1900, loses them:
    // ISO 8601 has only hours and minutes.
    const long offsetMinutes = (local.tm_gmtoff < 0 ? -local.tm_gmtoff : local.tm_gmtoff) / 60;

    char text[40];
    char* end = PutDigits(text, local.tm_year + 1900LL, 4);
    *end++ = '-';
    end = PutDigits(end, local.tm_mon + 1, 2);
    *end++ = '-';
    end = PutDigits(end, local.tm_mday, 2);
    *end++ = 'T';
    end = PutDigits(end, local.tm_hour, 2);
    *end++ = ':';
    end = PutDigits(end, local.tm_min, 2);
    *end++ = ':';
    end = PutDigits(end, local.tm_sec, 2);
    *end++ = '.';
    end = PutDigits(end, (inMilliseconds - inSeconds).count(), 3);
    *end++ = local.tm_gmtoff < 0 ? '-' : '+';
    end = PutDigits(end, offsetMinutes / 60, 2);
    *end++ = ':';
    end = PutDigits(end, offsetMinutes % 60, 2);
    out.append(text, end);
}

void AppendCsvField(std::string& out, std::string_view field) {
    // Only a field holding a comma, quote, CR or LF is quoted; inside it each quote is doubled, so
    // a"b becomes "a""b".
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += field;
        return;
    }
    out += '"';
    for (char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

void AppendCsvLine(std::string& out, const SampleRecord& record) {
    AppendLocalTime(out, record.when);
    out += ',';
    out += DecimalText(record.run);
    out += ',';
    out += DecimalText(record.number);
    out += ',';
    out += SampleText(record.seconds);
    out += ',';
    out += PlainValueText(record.sizeKilobytes);
    out += ',';
    // The folder is written as its native path and quoted when needed, so a comma in a folder name
    // keeps the columns apart.
    AppendCsvField(out, record.folder.native());
    out += record.sync ? ",yes\n" : ",no\n";
}

}  // namespace

std::string LocalTimeText(std::chrono::system_clock::time_point when) {
    std::string text;
    AppendLocalTime(text, when);
    return text;
}

std::string CsvLine(const SampleRecord& record) {
    std::string line;
    AppendCsvLine(line, record);
    return line;
}

SampleLog::~SampleLog() { static_cast<void>(Close()); }

std::string SampleLog::Message(const char* operation, int code) const {
    return FileErrorMessage(FileError{operation, path_, code, {}}, "the log");
}

std::optional<std::string> SampleLog::Open(const std::filesystem::path& path) {
    // A close error of a log opened before stops this open, so the old file's failure is not lost.
    if (auto closeError = Close()) return closeError;
    path_ = path;
    int fd;
    do {
        // O_APPEND puts every write at the file's end, after the lines of earlier sessions.
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return Message("open", errno);

    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        const int code = errno;
        ::close(fd);
        return Message("open", code);
    }
    fd_ = fd;
    lastWrite_ = now_();
    // The header goes only into an empty file, so a log reopened later gets no second header.
    if (status.st_size == 0) {
        std::size_t written = 0;
        if (auto headerError = WriteAll(kCsvHeader, written)) {
            ::close(fd_);
            fd_ = -1;
            return headerError;
        }
    }
    return std::nullopt;
}

std::optional<std::string> SampleLog::Add(const SampleRecord& record) {
    VERIFY(IsOpen());
    AppendCsvLine(waiting_, record);
    if (now_() - lastWrite_ >= std::chrono::seconds(1) || waiting_.size() >= kMaxWaiting) return Flush();
    return std::nullopt;
}

std::optional<std::string> SampleLog::Flush() {
    if (waiting_.empty()) return std::nullopt;
    lastWrite_ = now_();
    std::size_t written = 0;
    auto writeError = WriteAll(waiting_, written);
    // Only the written bytes leave the buffer, and the rest waits for the next Flush. Because
    // lastWrite_ was reset before the write, a failed write is retried a second later, unless the
    // buffer has reached kMaxWaiting.
    waiting_.erase(0, written);
    return writeError;
}

std::optional<std::string> SampleLog::WriteAll(std::string_view bytes, std::size_t& written) {
    if (int code = WriteWhole(fd_, bytes, written)) return Message("write", code);
    return std::nullopt;
}

std::optional<std::string> SampleLog::Close() {
    if (fd_ < 0) return std::nullopt;
    auto closeError = Flush();
    waiting_.clear();
    const int fd = fd_;
    fd_ = -1;
    // On Linux the descriptor is released even when close is interrupted.
    if (::close(fd) != 0 && errno != EINTR && !closeError) closeError = Message("close", errno);
    return closeError;
}

}  // namespace zarvel
