#pragma once

#include <QStringList>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace zarvel {

// What the user asked for on the command line.
struct Options {
    std::filesystem::path folder;   // absolute; empty: the home folder
    bool sync = false;              // fsync each test file inside the timed interval
    std::filesystem::path logPath;  // absolute; empty: no log
};

// zarvel [options] [FOLDER], read before any window shows.
struct CommandLine {
    enum class Action { Run, Print, Fail };
    // Run: start the window with `options`. Print: `text` to standard output,
    // exit 0 (--help, --version). Fail: `text` to standard error, exit 2.
    // Every text ends with '\n'.
    Action action = Action::Run;
    std::string text;
    Options options;
};

// `arguments[0]` is the program. Folders and files are made absolute and
// lexically normal, so that every path shown or logged starts with "/".
[[nodiscard]] CommandLine ParseCommandLine(const QStringList& arguments);

// Absolute and lexically normal, without a trailing separator, so that one
// folder has one name; `error` says when the current folder cannot be found.
std::filesystem::path AbsolutePath(const std::filesystem::path& path, std::error_code& error);

// Empty when `folder` is a folder we can write test files in (it exists, is a
// folder, and we may write in it and enter it); else a message naming it and
// saying why not: "The folder /x cannot be written: Permission denied (error 13)."
[[nodiscard]] std::optional<std::string> CheckTestFolder(const std::filesystem::path& folder);

}  // namespace zarvel
