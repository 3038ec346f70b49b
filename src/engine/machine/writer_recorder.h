#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/other_writers.h"
#include "engine/file_in_progress.h"
#include "engine/writers_account.h"

namespace zarvel {

// Where the recorder reads: "/proc" and the cgroup hierarchies, or copies for
// the tests. `cgroup` holds the v2 hierarchy (cgroup.controllers at its top,
// or in unified/) or the v1 controllers' folders (blkio/).
struct WriterRoots {
    std::filesystem::path proc = "/proc";
    std::filesystem::path cgroup = "/sys/fs/cgroup";
    std::filesystem::path sys = "/sys";
};

// One process's counters of /proc/PID/io that the recorder keeps.
struct ProcessIo {
    // write_bytes less cancelled_write_bytes: bytes it caused to be written
    // to storage, less those of pages it dirtied and then truncated away (a
    // file written and removed before its write-back is written by no one)
    std::uint64_t writeBytes = 0;
    std::uint64_t wchar = 0;  // bytes it passed to write() and its kin
    std::uint64_t syscw = 0;  // its write calls
};

// The fields of /proc/PID/io; nullopt when write_bytes is missing.
std::optional<ProcessIo> ParseProcessIo(std::string_view text);

// The fields of /proc/PID/stat (or of a thread's) that the recorder reads.
struct ProcessStat {
    std::string command;  // between the parentheses, as /proc/PID/comm has it
    char state = '?';     // 'D' for uninterruptible sleep
    std::uint64_t flags = 0;
    long long threads = 1;
    std::uint64_t startTicks = 0;  // since boot, in clock ticks: tells a reused pid apart
    bool KernelThread() const { return (flags & 0x00200000U) != 0; }  // PF_KTHREAD
};
std::optional<ProcessStat> ParseProcessStat(std::string_view text);

// The systemd unit a process's /proc/PID/cgroup names: the last part of its
// path that ends in .service or .scope (or, failing those, .slice), from the
// v2 line (0::) or else the name=systemd line; empty when none does.
std::string UnitOfCgroup(std::string_view text);
// The path of the v2 line (0::), or else of the v1 line of `controller`
// ("blkio"); empty when neither is there.
std::string CgroupPathOf(std::string_view text, std::string_view controller);

// The bytes written to the device `majorMinor` ("7:0") in a cgroup v2
// io.stat (wbytes=) or a v1 blkio.throttle.io_service_bytes ("7:0 Write N");
// 0 when the device is not listed.
std::uint64_t ParseIoStatWrites(std::string_view text, std::string_view majorMinor);
std::uint64_t ParseServiceBytesWrites(std::string_view text, std::string_view majorMinor);

// The recorder of the machine's writers: on a thread of its own that only
// reads, once a second (ten times a second while the file in progress has
// taken longer than the stall threshold), every process's /proc/PID/io that
// it may read, the cgroups' write counters for the folder's disks, and the
// threads in uninterruptible sleep with their wchan. It keeps the last
// kWindow of readings in a ring of bounded size (kMaxReadings readings of at
// most kMaxProcesses processes, kMaxCgroups cgroups and kMaxStuck threads
// each, kMaxNames names in all: under 16 MB however long the run), and gives the others' writes between two
// times with Between. This process is never read as another's writer, nor its cgroup's counters; nor are its
// own threads stuck "with it".
//
// The measuring thread calls only SetThreshold (an atomic store) and, after a
// stall, Between, which copies the ring's pointers under a mutex held by the
// recorder's thread only to add a reading: it never waits for a reading.
class WriterRecorder {
public:
    static constexpr std::chrono::seconds kWindow{30};
    static constexpr std::chrono::milliseconds kSlowPeriod{1000};
    static constexpr std::chrono::milliseconds kFastPeriod{100};
    // Ten a second for the window, and some slack for a reading that comes early.
    static constexpr std::size_t kMaxReadings = 320;
    static constexpr std::size_t kMaxProcesses = 1024;  // of those that wrote, kept a reading
    static constexpr std::size_t kMaxCgroups = 256;
    static constexpr std::size_t kMaxStuck = 32;
    static constexpr std::size_t kMaxWriters = 5;
    // Of the processes and cgroups named in the ring at once: more are not kept.
    static constexpr std::size_t kMaxNames = 4096;
    static constexpr std::uint32_t kNoName = 0xFFFFFFFFU;

    // `self` is this process's pid (others' for the tests).
    explicit WriterRecorder(WriterRoots roots = {}, long long self = 0);
    ~WriterRecorder();
    WriterRecorder(const WriterRecorder&) = delete;
    WriterRecorder& operator=(const WriterRecorder&) = delete;

    // The folder's disks, by their kernel names (SystemEvidence::Disks): the
    // cgroups' counters are read for them. Called before Start.
    void SetDisks(const std::vector<std::string>& disks);
    // The folder's file system (its st_dev): a writer that holds a file open
    // on it is named before those that write elsewhere. Called before Start.
    void SetFolderDevice(std::uint64_t device) { folderDevice_ = device; }

    // Starts the thread, which reads at once, then as the period has it;
    // `inProgress` (may be null) is the file the measuring thread writes.
    // Whatever was recorded before is forgotten.
    void Start(const FileInProgress* inProgress);
    // Stops the thread and joins it; the ring is kept for Between.
    void Stop();
    bool Running() const { return thread_.joinable(); }

    // The stall threshold of the file in progress, seconds: a file that has
    // taken longer is read ten times a second. From the measuring thread.
    void SetThreshold(double seconds) { threshold_.store(seconds, std::memory_order_relaxed); }

    // One reading at `at`, on the calling thread, into the ring (the thread
    // does this; the tests and the benchmark call it themselves). A full one
    // reads every process's stat, and every thread's of those that have
    // several, for the threads in D state; a light one reads only the io of
    // the processes it knows (and the stat of those it does not), with the
    // io files of up to kKeptOpen of them kept open from one to the next.
    // The thread's readings are full while the file in progress is past the
    // threshold, and one in kFullEvery of the others.
    void ReadNow(std::chrono::system_clock::time_point at, bool full = true);
    static constexpr std::size_t kKeptOpen = 256;
    static constexpr int kFullEvery = 10;

    // The others' writes from the last reading at or before `from` (or the
    // first one after it) to the last one at or before `to`: kMaxWriters
    // writers, those that held a file open on the folder's file system first
    // (SetFolderDevice), each group the largest first, each writer with its
    // share of all bytes the others wrote; the threads in D state in the readings between; the
    // processes not read. From /proc/PID/io where a process that wrote could
    // be read; from the cgroups' counters where none was and some were not
    // read. `from`/`to` of the answer are the readings' times; both the
    // asked times when there is no reading.
    OtherWriters Between(std::chrono::system_clock::time_point from,
                         std::chrono::system_clock::time_point to) const;

    // The kernel's own account of who wrote to the folder's disks (as root,
    // with --kernel-stacks), or none. Where it answers, Around takes the
    // writers from it (source Kernel), over the asked window itself, with the
    // units this recorder read for their pids; the stuck threads stay this
    // recorder's. Called before Start.
    void SetAccount(std::shared_ptr<const WritersAccount> account) { account_ = std::move(account); }
    // Between, or the account's writers where it has them: what a stall gets.
    OtherWriters Around(std::chrono::system_clock::time_point from,
                        std::chrono::system_clock::time_point to) const;

    // The readings in the ring and the bytes they hold, names included.
    std::size_t Readings() const;
    std::size_t RingBytes() const;
    // The processes the last reading looked at.
    long long ProcessesSeen() const { return processesSeen_; }

private:
    std::shared_ptr<const WritersAccount> account_;
    struct Name {
        long long pid = 0;  // 0 for a cgroup
        std::string command;
        std::string unit;
    };
    struct Written {
        std::uint32_t name = 0;  // into names_
        bool onFolder = false;   // it held a file open on the folder's file system
        std::uint64_t writeBytes = 0;
        std::uint64_t wchar = 0;
        std::uint64_t syscw = 0;
    };
    struct Reading {
        std::chrono::system_clock::time_point at{};
        std::vector<Written> processes;  // those that had written, by name
        std::vector<Written> cgroups;
        std::vector<StuckThread> stuck;
        long long notRead = 0;
        std::size_t Bytes() const;
    };
    using ReadingPointer = std::shared_ptr<const Reading>;
    // The readings from the last at or before `from` to the last at or
    // before `to`, under mutex_.
    std::pair<std::size_t, std::size_t> Span(std::chrono::system_clock::time_point from,
                                             std::chrono::system_clock::time_point to) const;

    void Loop();
    void ReadProcesses(Reading& reading, bool full);
    void ForgetProcesses();
    void ReadCgroups(Reading& reading);
    void ReadThreads(int procFd, long long pid, Reading& reading);
    void AddStuck(int procFd, const std::string& where, long long tid, const std::string& command,
                  Reading& reading);
    // The index of the name of `key`, made with `make` when it is new.
    template <typename Make>
    std::uint32_t NameOf(std::uint64_t key, Make make);
    void ForgetNames();
    void FindCgroups();
    // The whole file at `path` under `dirFd` into text_; errno's value when it cannot be read.
    int ReadAt(int dirFd, const char* path);

    WriterRoots roots_;
    long long self_;
    std::vector<std::string> disks_;  // major:minor
    std::uint64_t folderDevice_ = 0;  // 0: not known
    std::string ownCgroup_;           // relative to the hierarchy read, "/" for the root

    // The recorder's thread's own, or the caller's of ReadNow.
    struct NameEntry {
        std::uint32_t index = 0;
        std::uint64_t lastSeen = 0;  // the reading that last named it
    };
    std::unordered_map<std::uint64_t, NameEntry> nameIndex_;  // (start ticks, pid) or cgroup hash
    std::uint64_t readingCount_ = 0;
    std::atomic<long long> processesSeen_{0};
    std::filesystem::path cgroupHierarchy_;
    bool cgroupV2_ = false;
    std::vector<std::filesystem::path> cgroupFiles_;  // the counters' files, own cgroup left out
    std::vector<std::string> cgroupNames_;
    std::chrono::steady_clock::time_point cgroupsFound_{};
    std::string text_;
    // What the recorder's thread knows of each process it has read.
    struct Known {
        ProcessStat stat;
        int ioFd = -1;  // kept open, or -1
        bool unreadable = false;
        std::uint64_t writeBytes = 0;  // at the last reading
        std::uint64_t seenIn = 0;      // the last reading that listed it
        bool onFolder = false;         // a file of it was open on the folder's file system
        bool looked = false;           // its files were looked at
    };
    // Whether `pid` holds a file open on the folder's file system (its first
    // kMaxFilesLooked files).
    bool OnFolder(int procFd, const std::string& where);
    static constexpr int kMaxFilesLooked = 256;
    std::unordered_map<long long, Known> known_;
    std::size_t keptOpen_ = 0;

    mutable std::mutex mutex_;  // guards ring_ and names_
    std::deque<ReadingPointer> ring_;
    // Names by index; an index is given again only once no reading of the
    // ring holds it.
    std::vector<Name> names_;
    std::vector<std::uint32_t> freeNames_;

    std::atomic<double> threshold_{0.0};
    const FileInProgress* inProgress_ = nullptr;
    std::thread thread_;
    std::mutex stopMutex_;
    std::condition_variable stopped_;
    bool stop_ = false;
    std::atomic<bool> stopping_{false};  // a reading in progress ends early
};

}  // namespace zarvel
