#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/sample.h"

namespace zarvel {

// The log that --log writes and --open reads, described once: its columns in
// their order, the cells' quoting, the reason ids, and the runs file beside it.

// The columns, in the order of the header.
enum class LogColumn : std::uint8_t {
    Time,     // when the sample began: 2026-12-16T14:03:12.345+01:00
    Run,      // from 1 at each start of the program
    Sample,   // from 1 in each run
    Seconds,  // the sample, as the shortest text that reads back
    SizeKb,   // the test file's size in kilobytes of 1024 bytes
    Folder,   // the test folder, quoted as CSV needs
    Sync,     // yes or no
    Cpu,      // the split: working, waiting for a CPU, asleep; empty where not measured
    CpuWait,
    Asleep,
    Open,  // the phases; empty where not measured (the flush without sync)
    Write,
    Flush,
    Close,
    Delete,  // the file's delete, timed apart; empty for a kept file
    Reason,  // what an asleep stall waited for, by ReasonId; empty for any other sample
    Others,  // who else was writing around a stall, as OthersText writes it; empty for any other sample
};

inline constexpr std::array<std::string_view, 17> kLogColumnNames = {
    "time",          "run",           "sample",           "seconds",        "size_kb",      "folder",
    "sync",          "cpu_seconds",   "cpu_wait_seconds", "asleep_seconds", "open_seconds", "write_seconds",
    "flush_seconds", "close_seconds", "delete_seconds",   "reason",         "others",
};

// A log of an older Zarvel has the first ten columns alone, up to the split;
// one of a later Zarvel has them up to the reason, without the others.
inline constexpr std::size_t kOlderLogColumns = 10;
inline constexpr std::size_t kLogColumnsBeforeOthers = 16;

// How far before a stall began the others' window opens: it reaches from
// this long before the sample to the sample's end.
inline constexpr std::chrono::seconds kOthersLead{2};

inline constexpr std::string_view LogColumnName(LogColumn column) {
    return kLogColumnNames[static_cast<std::size_t>(column)];
}

// The names of the columns from `first` up to and including `last`, joined
// by commas: "cpu_seconds,cpu_wait_seconds,asleep_seconds".
std::string LogColumnList(LogColumn first, LogColumn last);

namespace log_format_detail {
constexpr std::size_t HeaderBytes() {
    std::size_t bytes = 0;
    for (std::string_view name : kLogColumnNames) bytes += name.size() + 1;  // a comma each, '\n' last
    return bytes;
}
// The header's bytes with a '\0' after them, so that its data() is a C string.
constexpr std::array<char, HeaderBytes() + 1> HeaderChars() {
    std::array<char, HeaderBytes() + 1> chars{};
    std::size_t at = 0;
    for (std::size_t i = 0; i < kLogColumnNames.size(); ++i) {
        for (char c : kLogColumnNames[i]) chars[at++] = c;
        chars[at++] = i + 1 < kLogColumnNames.size() ? ',' : '\n';
    }
    return chars;
}
inline constexpr std::array<char, HeaderBytes() + 1> kHeaderChars = HeaderChars();
}  // namespace log_format_detail

// The header, every column's name in order, with its '\n'.
inline constexpr std::string_view kCsvHeader{log_format_detail::kHeaderChars.data(),
                                             log_format_detail::HeaderBytes()};

// A cell as RFC 4180 asks: quoted when it holds a comma, a quote, CR or LF,
// its quotes doubled; else as it is. Appended to `out`.
void AppendCsvCell(std::string& out, std::string_view cell);
std::string CsvCell(std::string_view cell);

// The reason of the reason column's cell: None for an empty one, and a
// reason that this Zarvel does not know (another Zarvel's) as Unexplained.
SleepReason ReasonOfCell(std::string_view cell);

// The runs file, FILE.runs.txt beside a log FILE, a line a run:
// "run 2 2026-12-16T14:03:12.345+01:00 in /var/tmp: ext4 on / from /dev/vda;
// options: relatime; 2000 kB test files, through the page cache".
std::string RunsFileLine(long long run, std::string_view time, const std::filesystem::path& folder,
                         std::string_view fileSystem, double sizeKilobytes, std::string_view writes);

// A line of the runs file, without its '\n', read back: its run, and what
// follows " in " (the folder, the file system, the size and the writes),
// which only the run's folder can split (RunsFileRest). None for a line that
// is not a run's.
struct RunsFileEntry {
    long long run = 0;
    std::string_view rest;
};
std::optional<RunsFileEntry> ParseRunsFileLine(std::string_view line);

// The file system and the writes ("through the page cache") of an entry's
// rest for a run in `folder`; none when the rest has no ": " after a folder.
struct RunsFileRest {
    std::string fileSystem;
    std::string writes;  // empty when the line has no size and writes
};
std::optional<RunsFileRest> SplitRunsFileRest(std::string_view rest, const std::filesystem::path& folder);

}  // namespace zarvel
