#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace zarvel {

// A probe for Prometheus: `zarvel --serve [ADDRESS:]PORT [FOLDER...]`.
struct ProbeOptions {
    std::string address = "127.0.0.1";  // as digits: "127.0.0.1", "::1"
    int port = 0;                       // 0: one the system picks
    double everySeconds = 1.0;          // one test file per folder this often
    std::string sizeText = "2000";      // as the window's size box takes it
    bool sync = false;
    bool json = false;                           // the summaries at the end as JSON lines
    std::vector<std::filesystem::path> folders;  // absolute, checked, at least one
};

// Exit statuses of a probe besides a signal's own.
inline constexpr int kProbeCannotServe = 2;  // a bad size, a port in use, an address not this machine's

// Serves /metrics (ProbeMetrics) on the address and port, and writes one test
// file in each folder in turn, every `everySeconds`, through the same cycles,
// lock, folder checks, warm-up and clean-up as a run in the terminal; each
// folder has its own lock, figures and clean-up. A folder that fails (removed,
// full, read-only, locked by another Zarvel) has its error counted and said on
// `err` once, when it starts failing and when it works again; the others go
// on. SIGINT, SIGTERM or SIGHUP end it after the file in progress: the files
// are removed, a summary a folder goes to `out`, and it returns 0 after
// SIGINT or ends as SIGTERM and SIGHUP would. Needs a QCoreApplication.
int RunProbe(const ProbeOptions& options, std::FILE* out, std::FILE* err);

}  // namespace zarvel
