#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/log_format.h"
#include "report/log_source.h"
#include "report/sample_log.h"

namespace zarvel {

// One run as a log holds it: its number, what it tested (from the samples,
// and from FILE.runs.txt where that exists) and how many samples it has.
// A log that two program starts appended to can hold run 1 twice; each is a
// run of its own here, told apart by its place in the log.
struct LogRun {
    long long run = 0;
    std::filesystem::path folder;
    std::string fileSystem;  // from FILE.runs.txt; empty without it
    double sizeKilobytes = 0;
    bool sync = false;
    long long samples = 0;
    long long firstLine = 0;  // the line of its first sample, from 1
    // The times of its first and last samples.
    std::chrono::system_clock::time_point first{}, last{};
    bool noted = false;  // found in FILE.runs.txt
    // How the files were written, from FILE.runs.txt: "through the page
    // cache, one system call per 16-byte write"; empty without it.
    std::string writes;
};

// A line that did not parse: its number in the log, from 1, and why.
struct LogLineError {
    long long line = 0;
    std::string what;
};

// A log as --open names it, and which of its runs: "FILE#N" is the N-th run
// in FILE, counted from 1 in the order of the log; FILE alone all of them.
// A name that is a file as it stands is that file, '#' and all.
struct LogChoice {
    std::filesystem::path path;
    std::size_t run = 0;  // from 1; 0 for all
};
LogChoice ChooseLogRun(const std::filesystem::path& named);

// Whatever takes the samples of a log as they are read.
class LogSink {
public:
    virtual ~LogSink() = default;
    // A new run begins; its samples follow. `index` is its place in Runs().
    virtual void BeginRun(const LogRun& run, std::size_t index) {
        (void)run;
        (void)index;
    }
    // The next sample, in the order of the log. Its stamp's folder indexes
    // Folders().
    virtual void Take(const SampleRecord& record) = 0;
};

// Reads one of Zarvel's logs (report/log_format.h), a piece at a time, so
// that a caller can show progress, cancel, and follow a log that another
// Zarvel is still writing: CSV as the log writes it, or that CSV compressed
// with zstd, from a LogSource; "-" is standard input. The header must begin
// with the ten columns that every Zarvel's log has (an older one's has them
// alone); the columns after them are read where known (the phases, the
// delete's time, the sleep's reason), empty where the log has none, and
// skipped where not known.
// A line that does not parse is counted and named by its number; the log is
// refused only when nothing in it parses. A line longer than kMaxLineBytes
// is a bad line, skipped without being held.
class LogReader {
public:
    static constexpr std::size_t kMaxLineBytes = 64 * 1024;

    LogReader();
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
    // Of the file as it lies on the disk, compressed or not.
    std::uint64_t BytesRead() const { return source_.BytesRead(); }
    // The file's size where it is known (not for a pipe or a growing file).
    std::optional<std::uint64_t> TotalBytes() const { return source_.TotalBytes(); }
    bool Compressed() const { return source_.Compressed(); }
    // The lines read so far, the header's included.
    long long Lines() const { return lines_; }
    long long Samples() const { return samples_; }
    const std::vector<LogRun>& Runs() const { return runs_; }
    // Every folder the samples name, in the order first seen.
    const std::vector<std::filesystem::path>& Folders() const { return folders_; }
    // Lines that did not parse, and the first few of them.
    long long BadLines() const { return badLines_; }
    const std::vector<LogLineError>& FirstBadLines() const { return firstBad_; }
    // The compressed data ended in the middle of a frame or did not decode:
    // what was read before stands, and this says where it stopped.
    const std::optional<std::string>& Damage() const { return damage_; }
    // What a reader of the summary should hear of the above: "/x.csv: 2
    // lines did not parse and were skipped: line 7: …; line 9: …." and the
    // damage; empty when everything was read.
    std::vector<std::string> Warnings() const;

    // The lines of the log's header that this reader reads.
    // "Zarvel opens its own logs: the CSV that --log writes, whose first
    // line begins time,run,…,asleep_seconds, that CSV compressed with zstd,
    // or - for standard input."
    static const std::string kAccepted;

private:
    struct RunNote {
        long long run = 0;
        std::string rest;  // after "run N TIME in " (RunsFileEntry)
    };

    void Reset();
    std::string Refusal(std::string_view what) const;
    [[nodiscard]] std::optional<std::string> ReadHeader();
    [[nodiscard]] std::optional<std::string> CheckHeader(std::string_view line);
    // More text into the buffer: false at the end of what there is now, or
    // on an error (then `error` says it).
    bool Fill(std::size_t& budget, std::optional<std::string>& error);
    void ParseLines(LogSink& sink);
    // The cells of a line, as many as the header's, into cells_.
    bool SplitCells(std::string_view line, std::string& why);
    // One line without its end; false with `why` when it does not parse.
    bool ParseLine(std::string_view line, std::string& why);
    void TakeParsed(LogSink& sink, long long line);
    void NoteBad(long long line, std::string why);
    void ReadRunNotes();
    void MatchNote(LogRun& run, std::size_t occurrence);

    std::filesystem::path path_;
    std::string name_;  // as messages say it: the path, or "standard input"
    LogSource source_;
    bool open_ = false;
    bool atEnd_ = false;
    bool eof_ = false;
    bool skipping_ = false;  // inside a line longer than the cap
    long long lines_ = 0;
    long long samples_ = 0;
    std::vector<LogRun> runs_;
    std::vector<std::filesystem::path> folders_;
    long long badLines_ = 0;
    std::vector<LogLineError> firstBad_;
    std::optional<std::string> damage_;

    // What each of the header's columns is; none for one this Zarvel does not know.
    std::vector<std::optional<LogColumn>> columns_;
    // The text not yet parsed is text_[begin_, end_).
    std::vector<char> text_;
    std::size_t begin_ = 0, end_ = 0;

    // The line being parsed, handed to the sink when it parses.
    SampleRecord record_;
    std::vector<std::string_view> cells_;
    std::string unquoted_;  // the quoted cells, unquoted
    long long lastNumber_ = 0;
    std::vector<RunNote> notes_;
    std::filesystem::path notesPath_;
    std::int64_t notesSize_ = -1;
};

}  // namespace zarvel
