#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "report/sample_log.h"

namespace zarvel {

// One run as a log holds it: its number, what it tested (from the samples,
// and from FILE.runs.txt where that exists) and how many samples it has.
struct LogRun {
    long long run = 0;
    std::filesystem::path folder;
    std::string fileSystem;  // from FILE.runs.txt; empty without it
    double sizeKilobytes = 0;
    bool sync = false;
    long long samples = 0;
};

// A line that did not parse: its number in the log, from 1, and why.
struct LogLineError {
    long long line = 0;
    std::string what;
};

// Whatever takes the samples of a log as they are read.
class LogSink {
public:
    virtual ~LogSink() = default;
    // The next sample, in the order of the log.
    virtual void Take(const SampleRecord& record) = 0;
};

// Reads one of Zarvel's logs, a piece at a time, so that a caller can show
// progress, cancel, and follow a log that another Zarvel is still writing:
// CSV as the log writes it, or that CSV compressed with zstd; "-" is standard
// input. A line that does not parse is counted and named by its number; the
// log is refused only when nothing in it parses.
class LogReader {
public:
    LogReader() = default;
    LogReader(const LogReader&) = delete;
    LogReader& operator=(const LogReader&) = delete;
    ~LogReader();

    // Opens `path` and reads its header. The message names the file and
    // what is accepted.
    [[nodiscard]] std::optional<std::string> Open(const std::filesystem::path& path);

    // Reads about `maxBytes` more of the file, whole lines only, handing each
    // sample to `sink`. A line cut off at the end waits for the next call
    // (the file may be growing). An error that ends the reading comes back.
    [[nodiscard]] std::optional<std::string> ReadSome(LogSink& sink, std::size_t maxBytes = 4 << 20);
    // Whether the file had nothing more at the last call; a log that is still
    // being written may have more later.
    bool AtEnd() const { return atEnd_; }
    // After the last call: a last line without its end is taken when it
    // parses, and an empty log, or one of which nothing parsed, is refused.
    [[nodiscard]] std::optional<std::string> Finish(LogSink& sink);

    const std::filesystem::path& Path() const { return path_; }
    std::uint64_t BytesRead() const { return bytesRead_; }
    // The file's size where it is known (not for a pipe or a growing file).
    std::optional<std::uint64_t> TotalBytes() const { return totalBytes_; }
    long long Lines() const { return lines_; }
    const std::vector<LogRun>& Runs() const { return runs_; }
    // Lines that did not parse, and the first few of them.
    long long BadLines() const { return badLines_; }
    const std::vector<LogLineError>& FirstBadLines() const { return firstBad_; }

private:
    std::filesystem::path path_;
    bool atEnd_ = false;
    std::uint64_t bytesRead_ = 0;
    std::optional<std::uint64_t> totalBytes_;
    long long lines_ = 0;
    std::vector<LogRun> runs_;
    long long badLines_ = 0;
    std::vector<LogLineError> firstBad_;
};

}  // namespace zarvel
