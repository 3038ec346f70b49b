#pragma once

#include <sys/types.h>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <span>
#include <vector>

#include "base/clock.h"
#include "base/decimal_text.h"
#include "base/local_time.h"
#include "base/sample.h"
#include "engine/files/file_channel.h"
#include "engine/sample_recorder.h"
#include "report/log_format.h"

namespace zarvel {

// One sample as the log keeps it: the sample and its stamp, with the path of
// the stamp's folder.
struct SampleRecord {
    StampedSample sample;
    std::filesystem::path folder;
};

// One line with its '\n': the time, the run, the number, the seconds as
// SampleText, the size as ValueText, the folder (quoted as RFC 4180 asks when
// it holds a comma, a quote, CR or LF, quotes doubled), "yes" or "no" for
// sync, then the split: the seconds working, waiting for a CPU and asleep, as
// SampleText, each cell empty where its part was not measured (all three with
// no split, the last two with the CPU time alone), then the phases: the
// seconds of the open, the writes, the flush and the close, each empty where
// not measured (the flush without sync), and the delete's seconds, empty
// where the file was kept; then the reason of an asleep stall by its id
// ("device"; ReasonId), empty for any other sample; last who else was
// writing around a stall, as OthersText writes it, empty for a sample that
// carries none.
std::string CsvLine(const SampleRecord& record);

// A sample as the log keeps it, its folder found by its index in `folders`.
SampleRecord RecordOf(const StampedSample& sample, const std::vector<std::filesystem::path>& folders);

// Samples with the columns of the log, for Save samples…: the header, then a
// line each, as CsvLine writes it.
std::string SamplesCsv(std::span<const StampedSample> samples,
                       const std::vector<std::filesystem::path>& folders);

// The record of every sample, appended to one CSV file. Lines wait in memory
// and go to the file together, so that logging costs a run almost nothing:
// before each cycle the run calls FlushDue, which writes them once the oldest
// has waited half a second (kMaxAge). A sample therefore reaches the file
// within 0.5 s of being taken plus one cycle: the cycle in progress when its
// line turns 0.5 s old, with its file and the events handled in it, however
// long a freeze makes that cycle; and at every Stop/Store and the close. A
// killed program loses the lines of that span at most. Add alone, without a
// cycle, writes a second after the previous write.
class SampleLog : public SampleRecorder {
public:
    // Where the log reads the time between writes; tests hand in their own.
    using SteadyNow = Clock::time_point (*)();

    // Lines waiting past this many bytes go out without waiting for the second.
    static constexpr std::size_t kMaxWaiting = 1024 * 1024;
    // How long the oldest waiting line waits before FlushDue writes it.
    static constexpr std::chrono::milliseconds kMaxAge{500};

    SampleLog() = default;
    explicit SampleLog(SteadyNow now) : now_(now) {}
    SampleLog(const SampleLog&) = delete;
    SampleLog& operator=(const SampleLog&) = delete;
    // Writes what waits, errors ignored, and closes: call Close first to hear
    // of them.
    ~SampleLog() override;

    // Opens `path` for appending, creating it (0666 before the umask); a pipe
    // that nobody reads is refused instead of waited for. A regular file must
    // be empty, and then gets the header, or begin with the header; a pipe or another special file gets the
    // header; a log of an older Zarvel, of fewer columns, is refused with the columns it lacks. A file that
    // this open created is removed again when its header cannot be written. A log already open is flushed and
    // closed first; when that fails, its message comes back and the new file stays unopened. "Could not open
    // the log /x/y.csv: Permission denied (error 13)." "Could not use the log /x/y.csv: it is a pipe with no
    // reader; it was left as it is."
    [[nodiscard]] std::optional<std::string> Open(const std::filesystem::path& path);
    bool IsOpen() const { return fd_ >= 0; }
    // What each run tested, a line a run, goes to a side file beside a log
    // that is a regular file, `FILE.runs.txt`, so that the CSV stays the
    // CSV it always was: "run 2 2026-12-16T14:03:12.345+01:00 in /var/tmp:
    // ext4 on / from /dev/vda; …; 2000 kB test files, through the page cache";
    // `unbuffered` adds ", one system call per 16-byte write".
    // A log that is a pipe has none. The side file's path; empty for none.
    std::filesystem::path RunsPath() const;
    [[nodiscard]] std::optional<std::string> NoteRun(long long run, const std::filesystem::path& folder,
                                                     std::string_view fileSystem, double sizeKilobytes,
                                                     bool sync, bool unbuffered = false);

    // The log's path as it was opened; empty before.
    const std::filesystem::path& Path() const { return path_; }

    // Keeps the line; writes all that waits once a second has passed since
    // the last write.
    [[nodiscard]] std::optional<std::string> Add(const SampleRecord& record);

    // Writes all that waits when the oldest waiting line is kMaxAge old or
    // older; else nothing, for the cost of a clock reading when lines wait.
    [[nodiscard]] std::optional<std::string> FlushDue();

    // Writes all that waits, resuming short and interrupted writes. The log
    // holds whole lines only: when the system takes part of a line and then
    // refuses the rest (a full disk, a file-size limit), a regular file is cut
    // back to its last whole line. The lines that did not reach it stay to be
    // tried again, and the message counts them.
    // "Could not write the log /x/y.csv: No space left on device (error 28). 3 samples did not reach it."
    [[nodiscard]] std::optional<std::string> Flush();

    // Writes what waits and closes the file; the first failure of either. The
    // lines that did not reach the file are lost then, and the message says
    // how many.
    [[nodiscard]] std::optional<std::string> Close();

    // SampleRecorder: the same, the messages as errors of kind Log.
    [[nodiscard]] std::optional<RunError> NoteRun(const RunNote& note) override;
    // A run's sample waits, outside the lines, for its delete time: the line
    // joins the others at RecordDelete, at the next Record, or at Close.
    // Flush leaves it, since its cycle has not ended.
    [[nodiscard]] std::optional<RunError> Record(const StampedSample& sample,
                                                 const std::filesystem::path& folder) override;
    [[nodiscard]] std::optional<RunError> RecordDelete(const StampedSample& sample) override;
    [[nodiscard]] std::optional<RunError> FlushRecords() override;
    [[nodiscard]] std::optional<RunError> FlushDueRecords() override;
    [[nodiscard]] std::optional<RunError> CloseRecords() override;

private:
    std::optional<RunError> AsRunError(std::optional<std::string> message) const;
    // The sample that waits for its delete time joins the lines as it is.
    void ReleaseUndeleted();

    // Hands whole `lines` to the file; `kept` counts the bytes that are in it
    // afterwards, whole lines only where the file can be cut back.
    [[nodiscard]] std::optional<std::string> WriteLines(std::string_view lines, std::size_t& kept);
    [[nodiscard]] std::optional<std::string> CheckHeader(dev_t device, ino_t inode) const;
    std::string Message(FileOperation operation, int code) const;
    std::string Refusal(const char* refusal) const;

    SteadyNow now_ = &Clock::now;
    int fd_ = -1;
    bool regular_ = false;  // a regular file, which can be cut back; not a pipe or a device
    std::filesystem::path path_;
    std::string waiting_;
    std::optional<SampleRecord> undeleted_;  // a run's sample waiting for its delete time
    Clock::time_point lastWrite_;
    Clock::time_point oldestWaiting_;  // when the oldest line in `waiting_` came
    mutable int lastCode_ = 0;         // errno of the last message; 0 for a refusal
};

}  // namespace zarvel
