#pragma once

#include <cstdio>

#include "app/command_line.h"

namespace zarvel {

// The size of a probe's files when --size is not given, in kB, as the window's
// size box takes it.
inline constexpr const char* kProbeSizeText = "2000";

// A probe for Prometheus: `zarvel --serve [ADDRESS:]PORT [FOLDER...]`, with
// the command line's `options` (serveAddress, servePort, everySeconds, the
// size, the stall floor, --sync, --json and the folders; none is the home
// folder). Serves /metrics (ProbeMetrics, through MetricsServer) on the
// address and port, and keeps one run session open in each folder, with its
// own lock, figures and clean-up: one test file in each folder in turn every
// `everySeconds`, through the same cycles, folder checks and warm-up as a
// run in the terminal; its stalls and slow deletes are those its session's
// tally judges, by the stall floor. A folder that fails (removed, full,
// read-only, locked by another Zarvel) has its error counted by kind and
// said on `err` once, when it starts failing and when it works again; it is
// tried again at its next period and the others go on. SIGINT, SIGTERM or
// SIGHUP end it after the file in progress, at once between files: the
// files are removed, a summary a folder goes to `out`, and it returns
// kExitDone after SIGINT or ends as SIGTERM and SIGHUP would. kExitBadUsage
// for a size refused, a port in use or an address not this machine's. Needs
// a QCoreApplication.
int RunProbe(const Options& options, std::FILE* out, std::FILE* err);

}  // namespace zarvel
