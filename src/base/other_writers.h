#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace zarvel {

// Who else was writing around a stall: the machine's other writers over the
// stall's window (from 2 s before the stall began to its end), as the
// recorder of the machine's writers read them, and the threads stuck in
// uninterruptible sleep with it. This run's own writes are never among them.
struct OtherWriter {
    long long pid = 0;             // 0 for a cgroup's counters, which name no process
    std::string command;           // /proc/PID/comm: "nightly-backup"
    std::string unit;              // the systemd unit of its cgroup: "backup.service"; else empty
    std::uint64_t writeBytes = 0;  // bytes it wrote to the disks in the window
    double share = 0;              // of all bytes written in the window, 0 to 1
};

struct StuckThread {
    long long pid = 0;    // the thread's id
    std::string command;  // "jbd2/vda1-8", "kworker/u16:2"
    std::string wchan;    // where it sleeps: "jbd2_journal_commit_transaction"
};

// Where the writers were read from: /proc/PID/io, the cgroups' I/O counters,
// or the kernel's block-layer tracepoints (as root, with --kernel-stacks).
enum class WritersSource : std::uint8_t { Proc, Cgroup, Kernel };

struct OtherWriters {
    std::chrono::system_clock::time_point from{}, to{};  // the window read
    std::vector<OtherWriter> writers;                    // at most five, the largest first
    std::vector<StuckThread> stuck;                      // in D state in the window
    long long notRead = 0;                               // processes of other users that could not be read
    WritersSource source = WritersSource::Proc;
};

// The writers' source as the JSON and the log say it: "proc", "cgroup", "kernel".
inline const char* SourceName(WritersSource source) {
    switch (source) {
        case WritersSource::Proc:
            return "proc";
        case WritersSource::Cgroup:
            return "cgroup";
        case WritersSource::Kernel:
            return "kernel";
    }
    return "proc";
}

}  // namespace zarvel
