#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "engine/files/folder_checks.h"
#include "engine/tally/stall_watch.h"

namespace zarvel {

// The largest stall floor taken, in seconds: an hour.
inline constexpr double kMaxStallFloor = 3600.0;

// What the user asked for on the command line.
struct Options {
    std::filesystem::path folder;   // absolute; empty: the home folder
    bool sync = false;              // fsync each test file inside the timed interval
    bool unbuffered = false;        // each 16-byte write to the system at once
    std::filesystem::path logPath;  // absolute; empty: no log

    // The settings' first contents; for the window, empty keeps the design's.
    std::string sizeText;       // as the size box takes it, checked as Start checks it
    std::string widthText;      // the window's only
    bool keep = false;          // the delete box cleared
    bool kernelStacks = false;  // where the measuring thread slept, from the kernel (--kernel-stacks)
    // The least a stall takes, seconds (--stall-floor); for every front end.
    double stallFloor = kDefaultStallFloor;

    // A run in the terminal instead of the window (--no-window).
    bool noWindow = false;
    long long count = 0;  // end after this many samples; 0: no such end
    double seconds = 0;   // end after this many seconds; 0: no such end
    bool json = false;    // the summary as JSON

    // A probe for Prometheus instead (--serve): /metrics on `serveAddress`
    // and `servePort`, one test file in each of `folders` every `everySeconds`.
    bool serve = false;
    std::string serveAddress;  // an IPv4 or IPv6 address as digits: "127.0.0.1", "::1"
    int servePort = 0;         // 0: one the system picks
    double everySeconds = 1.0;
    std::vector<std::filesystem::path> folders;  // absolute, checked; empty: the home folder
    std::filesystem::path webConfig;             // absolute; empty: plain HTTP for anyone (--web-config)
    bool serveStalls = false;                    // GET /stalls as well (--serve-stalls)

    // The fleet a Prometheus scrapes, ranked (--no-window --fleet URL
    // [--since DURATION]); nothing is run.
    std::string fleet;  // http:// or https://; empty: no such question
    std::string since = "24h";

    // Logs to open (--open), in the order given: absolute, or "-" for
    // standard input; each may end in "#N" for its N-th run (ChooseLogRun).
    // With --no-window they are summarised, two of them compared, and
    // nothing is run; the window opens them for review.
    std::vector<std::filesystem::path> open;
    // With --no-window and one --open: the run's percentiles over windows of
    // this length as CSV instead of the summary (--percentiles), and its
    // samples as an HdrHistogram interval log at this path (--hdr, absolute).
    std::optional<std::chrono::milliseconds> percentiles;
    std::filesystem::path hdrPath;
};

// zarvel [options] [FOLDER], zarvel --no-window [options] [FOLDER],
// zarvel --no-window --open FILE [--open FILE] [--json] or
// zarvel --serve [ADDRESS:]PORT [options] [FOLDER...], read
// before any window shows and before the
// display is opened, so that every mistake can be said without one.
struct CommandLine {
    enum class Action { Run, Print, Fail };
    // Run: start the window with `options`. Print: `text` to standard output,
    // exit 0 (--help, --version). Fail: `text` to standard error, exit 2.
    // Every text ends with '\n'.
    Action action = Action::Run;
    std::string text;
    Options options;
};

// `arguments[0]` is the program. Each argument is taken as the bytes it came
// as, whatever the locale: a name that is not UTF-8 names the same file.
// Folders and files are made absolute and lexically normal, so that every
// path shown or logged starts with "/". The folder (the home folder without
// a FOLDER) is checked as a run will use it, and the log must not be one of
// the files a run in that folder overwrites or deletes.
// Numbers are read as ParseTypedNumber reads them, with `localePoint` the
// locale's decimal sign (the C library's, after setlocale, when left out):
// "--size 12.5" everywhere, "--size 12,5" too in German; a value that is no
// number is refused with its option's name.
[[nodiscard]] CommandLine ParseCommandLine(const std::vector<std::string>& arguments);
[[nodiscard]] CommandLine ParseCommandLine(const std::vector<std::string>& arguments,
                                           std::string_view localePoint);

// A stall floor as typed on the command line or in the window: a duration
// as ParseDurationText reads it, from 0 up to kMaxStallFloor; empty for
// anything else.
std::optional<double> ParseStallFloor(std::string_view text, std::string_view localePoint = ".");
// Why `text` is no stall floor, naming the setting as `name` calls it:
// "--stall-floor cannot be "x": it takes a duration from 0 up to 3600
// seconds, as seconds (0.002) or with a unit: 2ms, 500us, 1.5s."
std::string StallFloorRefusal(std::string_view name, std::string_view text);

// Where a probe listens, from --serve's value.
struct ServeAddress {
    std::string address;  // as digits, without brackets
    int port = 0;
};

// "9100" (on 127.0.0.1), "0.0.0.0:9100", "[::1]:9100", "[::]:9100"; a port
// from 0 (one the system picks) to 65535. Empty for anything else.
std::optional<ServeAddress> ParseServeAddress(std::string_view text);

// The test folder without a FOLDER: the home folder (TestFileDirectory),
// absolute even when HOME is not.
std::filesystem::path HomeTestFolder();

// Empty unless the log at `log` is one of the files that a run in `folder`
// overwrites and its close deletes (IsOwnFileIn); else a message naming both:
// "The log /f/tmp1.raw would be one of the files that a run in the test folder /f overwrites and its close
// deletes."
[[nodiscard]] std::optional<std::string> CheckLogOutsideOwnFiles(const std::filesystem::path& log,
                                                                 const std::filesystem::path& folder);

}  // namespace zarvel
