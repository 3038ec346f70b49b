#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/command_line.h"
#include "report/terminal_report.h"

namespace zarvel {

class SampleRecorder;

// The size of a terminal run's files when --size is not given, in kB, as
// the window's size box takes it.
inline constexpr const char* kTerminalSizeText = "2000";

// A message on `err` as the program says them: "zarvel: " before, a line
// of its own, at once.
void Say(std::FILE* err, const std::string& message);

// The terminal's way with numbers in the user's locale: its decimal point,
// and "µ" where the character set has it.
TerminalStyle StyleOfLocale();

// A run without a window, for a terminal, a server reached over SSH or a
// script: `zarvel --no-window`, with the command line's `options` (the folder,
// the size, --keep, --count, --time, --sync, --unbuffered,
// --json); an empty folder is the
// home folder.
// Runs the same cycles, on the same test files, lock, warm-up and clean-up as
// the window, until the count or the time is reached or SIGINT, SIGTERM or
// SIGHUP arrives; the cycle in progress ends and the clean-up runs. Prints a
// line a second and the summary to `out`, errors to `err`. Needs a
// QCoreApplication. Returns kExitDone for a run that ended as asked or by
// SIGINT, kExitRunError for one ended by an error, kExitBadUsage for a size
// refused; after SIGTERM or SIGHUP it ends the process as that signal would,
// once the summary is out. The clean-up says what it removes and its
// progress every second (to `err` with --json); a signal during it stops it
// and ends the process as that signal would, SIGINT too, once what is left is said.
int RunInTerminal(const Options& options, SampleRecorder* log, std::FILE* out, std::FILE* err);

}  // namespace zarvel
