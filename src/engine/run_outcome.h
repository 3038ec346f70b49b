#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarvel {

// Why a run ended.
enum class EndReason {
    Stopped,  // a front end's Stop (Stop/Store), or its close
    Count,    // the terminal's --count was reached
    Time,     // the terminal's --time was reached
    Signal,   // SIGINT, SIGTERM or SIGHUP
    Error,    // RunOutcome::error says what failed
};

// The reason's word in the terminal's summary and the JSON's "ended".
constexpr std::string_view EndReasonWord(EndReason reason) {
    switch (reason) {
        case EndReason::Stopped:
            return "stopped";
        case EndReason::Count:
            return "count";
        case EndReason::Time:
            return "time";
        case EndReason::Signal:
            return "signal";
        case EndReason::Error:
            return "error";
    }
    return "error";
}

// What failed in a run, by kind, so that a front end can tell a full disk
// from a moved folder without reading the message.
enum class RunErrorKind {
    Setting,   // a setting out of its range
    Folder,    // the test folder could not be opened, or left its path
    Lock,      // the folder's lock could not be taken, or was lost
    TestFile,  // creating, writing, flushing, closing or deleting a test file
    Log,       // the log could not take a line
    Clock,     // a clock or the thread's statistics could not be read
    Reserve,   // the next file would take the file system's last reserve of free space
};

struct RunError {
    RunErrorKind kind = RunErrorKind::TestFile;
    std::filesystem::path path;  // the file or folder concerned; empty for a setting
    int errorNumber = 0;         // errno; 0 for a refusal or a setting
    std::string message;         // the whole text a person reads
};

struct RunOutcome {
    EndReason ended = EndReason::Stopped;
    std::optional<RunError> error;  // set exactly when ended == EndReason::Error
};

// What removing our test files left behind: how many could not be removed,
// the first folder that kept some (or could not be listed) and the reason of
// the first failure.
// The test files a run kept (the box clear), and the bytes written in them.
struct KeptFiles {
    long long files = 0;
    long long bytes = 0;
};

// A folder and a number of our test files in it.
struct FolderFiles {
    std::filesystem::path folder;
    long long files = 0;
};

// `left` counts every file of ours that stays, those a stop left untried
// (`stoppedLeft`, by folder in `stoppedIn`) included.
struct CleanUpReport {
    long long removed = 0;
    long long left = 0;
    std::filesystem::path folder;  // empty when nothing failed
    int errorNumber = 0;           // the first failure's errno; 0 when nothing failed
    bool stopped = false;          // the watch stopped the removal
    long long stoppedLeft = 0;
    std::vector<FolderFiles> stoppedIn{};
};

// Where a clean-up stands: our test files found in every folder before the
// first removal, by folder, and how many have been dealt with since.
struct CleanUpProgress {
    long long total = 0;
    long long done = 0;  // removed, or failed to be
    std::vector<FolderFiles> folders;
};

// Shown the progress before the first removal and after every
// kCleanUpStride files; returns false to stop the removal there.
using CleanUpWatch = std::function<bool(const CleanUpProgress&)>;
inline constexpr long long kCleanUpStride = 256;

}  // namespace zarvel
