#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "engine/files/file_system.h"
#include "engine/kernel_stacks/sleep_table.h"
#include "engine/run_outcome.h"
#include "engine/tally/run_tally.h"
#include "engine/tally/sample_histogram.h"
#include "engine/tally/sample_split.h"
#include "engine/tally/slow_deletes.h"
#include "engine/tally/stall_watch.h"

namespace zarvel {

// What a front end knows of a run beside its tally.
struct RunFacts {
    double sizeKilobytes = 0;
    std::filesystem::path folder;
    FileSystemLookup fileSystem;  // the test folder's file system and disk, or why it is not known
    bool sync = false;
    bool unbuffered = false;  // each 16-byte write a system call of its own
    double wallSeconds = 0;   // from the first cycle to the end; 0 while running or with no sample
    RunOutcome outcome;
    CleanUpReport cleanUp;  // what removing the run's files removed and left
    KeptFiles kept;         // the test files the run kept (the box clear), until the clean-up
    std::optional<SleepTable> kernelStacks;  // where it slept, from the kernel; none unless recorded
};

// A run's figures, gathered once from its tally, that every text of the run
// renders: the window's caption, the Stalls… heading, the Distribution…
// title, the terminal's lines and summary, the JSON.
struct RunReport {
    RunFigures figures;  // figures.median is "the median" of every text
    long long stalls = 0;
    double stallFloor = kDefaultStallFloor;  // the least a stall took, seconds
    CauseCounts stallsByCause{};
    ReasonCounts stallsByReason{};      // the asleep stalls by their reason
    SplitSums split;                    // every sample's split, summed
    std::vector<JudgedSample> largest;  // as the tally keeps them, largest first
    // Stalls… lists the run's listed stalls and the largest samples that are
    // not stalls: the listed stalls beside those among `largest`, and the
    // stalls beyond the list's cap.
    long long listedBeyondLargest = 0;
    long long notListed = 0;
    // The run's stalls in the order taken, the first kStallList of them, for
    // the JSON; filled only when ReportOf is asked to (a report made every
    // second does without).
    static constexpr std::size_t kStallList = 100'000;
    std::vector<JudgedSample> stallList;
    // The deletes of the run's files, timed apart from the samples, and the
    // slow ones (SlowDeletes), in the order taken.
    long long deletesTimed = 0;
    double deleteMedian = 0;  // seconds; 0 before the first
    long long slowDeletes = 0;
    std::vector<SlowDelete> slowDeleteList;
    long long slowDeletesNotListed = 0;
    RunFacts facts;

    // The largest sample and when it was; none before a sample.
    const JudgedSample* Largest() const { return largest.empty() ? nullptr : &largest.front(); }
    // Of `largest`, the stalls.
    long long LargestStalls() const;
    // How many samples Stalls… lists, and how many of them are stalls.
    long long Listed() const { return static_cast<long long>(largest.size()) + listedBeyondLargest; }
    long long ListedStalls() const { return LargestStalls() + listedBeyondLargest; }

    // Over the wall time from the first cycle to the end, as fio's bw and
    // ioping's iops are over their run; 0 while it is not known. A file's
    // bytes are its size setting times 1024, none for a setting of 0 or less.
    double FilesPerSecond() const;
    double BytesPerFile() const;
    double BytesPerSecond() const { return FilesPerSecond() * BytesPerFile(); }
};

// With `withStallList`, the report's stallList is filled.
RunReport ReportOf(const RunTally& tally, RunFacts facts = {}, bool withStallList = false);

}  // namespace zarvel
