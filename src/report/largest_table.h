#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/local_time.h"
#include "engine/tally/stall_watch.h"

namespace zarvel {

// One column of the list of a run's largest samples, as the Stalls… window
// shows it, its Copy writes it and its CSV file holds it. A new column is one
// more entry in LargestColumns(): the window, the copy and the CSV follow.
struct LargestColumn {
    std::string_view title;      // the heading on screen: "Value"
    std::string_view copyTitle;  // the heading of the copied text, with its unit: "Seconds"
    std::string_view csvName;    // the CSV's header: "seconds"
    bool number;                 // shown right-aligned
    // What the list sorts by, as a number: the time in seconds since the
    // epoch, the seconds, …
    double (*key)(const JudgedSample& judged);
    // For people, with `decimalPoint` in place of the point: "25.7 ms".
    std::string (*shown)(const JudgedSample& judged, std::string_view decimalPoint);
    // For a spreadsheet, a number wherever one fits: "0.0257" ("0,0257").
    std::string (*copied)(const JudgedSample& judged, std::string_view decimalPoint);
    // For the CSV file, the same in every locale; numbers as the shortest
    // text that reads back.
    std::string (*csv)(const JudgedSample& judged);
};

// The time of day when the sample began, the run, the sample's number, its
// value, the reference it was judged by (the run's 25th percentile when it was
// taken), the sample over that reference, whether it is a stall, the
// stall's cause, the parts of the sample's time: working, waiting for a
// CPU and asleep, then its phases: open, write, flush and close, and the
// delete of its file; each empty where not measured. Last an asleep stall's
// reason ("the disk"; in the CSV its id, "device") and the evidence it was
// judged from, and who else was writing around a stall (OthersText).
std::span<const LargestColumn> LargestColumns();

// The samples in the order given, for Save as CSV…: the header of every
// column's CSV name ("time,run,sample,…,asleep_seconds"), then a line each,
// every line ending in '\n'.
std::string LargestCsv(std::span<const JudgedSample> samples);

// The samples in the order given, for Copy: the copy titles, then a line
// each, the cells tab-separated, every line ending in '\n'.
std::string LargestText(std::span<const JudgedSample> samples, std::string_view decimalPoint);

}  // namespace zarvel
