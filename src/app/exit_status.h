#pragma once

namespace zarvel {

// The program's exit statuses.
enum ExitStatus : int {
    kExitDone = 0,      // the run ended as asked, or by SIGINT; the window closed
    kExitRunError = 1,  // a run, the log or the close failed
    kExitBadUsage = 2,  // the command line or a setting was refused
};

// After SIGTERM or SIGHUP the program ends as that signal would, so that its
// parent sees the signal: the shell's status 128 + the signal's number.
constexpr int ShellStatusOfSignal(int signal) { return 128 + signal; }

}  // namespace zarvel
