#pragma once

#include <cstdio>

#include "app/command_line.h"

namespace zarvel {

// `zarvel --no-window --open FILE [--open FILE] [--json]`: reads each log
// (report/log_reader.h) and prints, for each run in it (or the run that
// FILE#N chooses), the summary that a terminal run prints at its end, its
// folder and file system from FILE.runs.txt where that exists, and every
// stall with its time of day; for two logs then the table of their figures
// side by side with the ratios B / A, each side the run chosen or all the
// log's runs as one. With --json all of it as one JSON object. Lines that did
// not parse, and a compressed log cut off, are said on `err` and the rest is
// summarised. kExitBadUsage for a log that cannot be opened or of which
// nothing parses, or a run that is not in it; kExitRunError when reading
// fails; else kExitDone.
int SummariseLogs(const Options& options, std::FILE* out, std::FILE* err);

}  // namespace zarvel
