#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

#include "report/terminal_report.h"

namespace zarvel {

class SampleLog;

// A run without a window, for a terminal, a server reached over SSH or a
// script: `zarvel --no-window`.
struct TerminalOptions {
    std::filesystem::path folder;   // absolute, checked
    std::string sizeText = "2000";  // as the window's size box takes it
    bool keep = false;              // the window's delete box cleared
    long long count = 0;            // end after this many samples; 0: no such end
    double seconds = 0;             // end after this many seconds; 0: no such end
    bool sync = false;
    bool json = false;  // the summary as one JSON object, and no line a second
};

// The terminal's way with numbers in the user's locale: its decimal point,
// and "µ" where the character set has it.
TerminalStyle StyleOfLocale();

// Exit statuses of a terminal run besides a signal's own.
inline constexpr int kRunEndedByError = 1;

// Runs the same cycles, on the same test files, lock, warm-up and clean-up as
// the window, until the count or the time is reached or SIGINT, SIGTERM or
// SIGHUP arrives; the cycle in progress ends and the clean-up runs. Prints a
// line a second and the summary to `out`, errors to `err`. Needs a
// QCoreApplication. Returns 0 for a run that ended as asked or by SIGINT, 1
// for one ended by an error; after SIGTERM or SIGHUP it ends the process as
// that signal would, once the summary is out.
int RunInTerminal(const TerminalOptions& options, SampleLog* log, std::FILE* out, std::FILE* err);

}  // namespace zarvel
