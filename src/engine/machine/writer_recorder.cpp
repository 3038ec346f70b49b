/*
 * Records, on a thread of its own, which other processes and cgroups write to disk and how much.
 * Each reading walks /proc for the written bytes in every process's io file and the threads in
 * uninterruptible sleep, then sums the chosen disks' written bytes from the cgroups' io files.
 * Loop takes a reading each slow period, and one each fast period while the file in progress has
 * run past the threshold; ReadNow pushes it into a ring trimmed by kMaxReadings and kWindow.
 * Readings name writers by index into names_, which NameOf fills and ForgetNames frees once no
 * reading in the ring refers to them. Between and Around lock mutex_, as ReadNow does, and turn
 * the readings spanning a time range into each writer's bytes, share and stuck threads. Around
 * prefers the kernel's own accounting when account_ gives one.
 */
#include "engine/machine/writer_recorder.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <functional>
#include <map>
#include <system_error>

#include "base/clock.h"
#include "base/retry.h"

namespace zarvel {
namespace {

namespace fs = std::filesystem;
using SystemTime = std::chrono::system_clock::time_point;

// How often the cgroups are looked for again: they come and go with the units.
constexpr std::chrono::seconds kCgroupsAgain{10};
// How many folder levels below a hierarchy's top FindCgroups descends; a folder at this depth is
// not listed and so counts as a leaf.
constexpr int kCgroupDepth = 4;

// Reads the decimal number at `at`, after any spaces, and leaves `at` just past its digits: " 42
// 7" from 0 gives 42 with `at` at 3. A minus sign or other non-digit gives 0 and leaves `at` on
// that character.
std::uint64_t NumberAt(std::string_view text, std::size_t& at) {
    while (at < text.size() && text[at] == ' ') ++at;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data() + at, text.data() + text.size(), value);
    at = static_cast<std::size_t>(end - text.data());
    return error == std::errc() ? value : 0;
}

// The value after `key` at the start of a line of `text` ("write_bytes: 42").
std::optional<std::uint64_t> Field(std::string_view text, std::string_view key) {
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::string_view line = text.substr(at, end - at);
        // The key must be followed at once by a colon, so "write_bytes" does not match a line
        // "write_bytesx: 1".
        if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':') {
            std::size_t from = key.size() + 1;
            std::uint64_t value = 0;
            while (from < line.size() && line[from] == ' ') ++from;
            auto [stop, error] = std::from_chars(line.data() + from, line.data() + line.size(), value);
            // A matching key with no number after it ends the search with nullopt; later lines are
            // not looked at.
            if (error != std::errc()) return std::nullopt;
            return value;
        }
        // On the last line `end` is text.size(), so `at` passes the end and the loop stops.
        at = end + 1;
    }
    return std::nullopt;
}

// A folder's name of /proc that is a number, as that number; 0 for any other.
long long PidOf(const char* name) {
    const std::string_view text(name);
    long long pid = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
    // The whole name must be digits: ".", "self" and "12a" all give 0, and callers skip any result
    // not above 0.
    return error == std::errc() && end == text.data() + text.size() ? pid : 0;
}

// Drops trailing newlines and spaces, such as the newline that ends a value read from /proc or
// /sys.
std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    return text;
}

// Calls `each` with every line of `text`.
template <typename Each>
void Lines(std::string_view text, Each each) {
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        each(text.substr(at, end - at));
        // A final line without a newline is still passed on, and a trailing newline adds no empty
        // line.
        at = end + 1;
    }
}

// The controllers' list and the path of a line "ID:CONTROLLERS:PATH".
std::optional<std::pair<std::string_view, std::string_view>> CgroupLine(std::string_view line) {
    const std::size_t first = line.find(':');
    if (first == std::string_view::npos) return std::nullopt;
    const std::size_t second = line.find(':', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    // Only the first two colons split the line, so any colon inside the path stays in it.
    return std::pair{line.substr(first + 1, second - first - 1), line.substr(second + 1)};
}

// Whether `name` is one of the comma-separated items of `list`, matched whole: "blkio" is not
// found in "net_cls,blkio2".
bool ListHas(std::string_view list, std::string_view name) {
    std::size_t at = 0;
    // The `<=` also checks the empty item after a trailing comma, and lets an empty list match an
    // empty name.
    while (at <= list.size()) {
        const std::size_t end = std::min(list.find(',', at), list.size());
        if (list.substr(at, end - at) == name) return true;
        at = end + 1;
    }
    return false;
}

// The last path component once trailing slashes are dropped: "/system.slice/cron.service/" gives
// "cron.service", "/" gives an empty string, and text without a slash is returned whole.
std::string LastPart(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The key of a process in the names: its start and its pid, so that a reused
// pid is another process; of a cgroup: its path's hash, with the top bit set.
std::uint64_t ProcessKey(std::uint64_t startTicks, long long pid) {
    // The start ticks are shifted past 22 bits, so a pid below 2^22 only changes the low bits:
    // start 100 and pid 5 give 419430405. Clearing the top bit keeps any process key apart from
    // every cgroup key.
    return ((startTicks << 22U) ^ static_cast<std::uint64_t>(pid)) & ~(std::uint64_t{1} << 63U);
}
std::uint64_t CgroupKey(const std::string& path) {
    // Two paths with the same hash would share one name.
    return std::hash<std::string>{}(path) | (std::uint64_t{1} << 63U);
}

}  // namespace

// The bytes a process wrote to storage, from its /proc io file: write_bytes less
// cancelled_write_bytes, with the cancelled part capped so that 100 written and 150 cancelled give
// 0 rather than wrapping. wchar and syscw default to 0 when absent.
std::optional<ProcessIo> ParseProcessIo(std::string_view text) {
    std::optional<std::uint64_t> writeBytes = Field(text, "write_bytes");
    // Without write_bytes the text gives nothing to count, and ReadProcesses then marks the
    // process unreadable.
    if (!writeBytes) return std::nullopt;
    const std::uint64_t cancelled = std::min(*writeBytes, Field(text, "cancelled_write_bytes").value_or(0));
    return ProcessIo{*writeBytes - cancelled, Field(text, "wchar").value_or(0),
                     Field(text, "syscw").value_or(0)};
}

// Splits a /proc stat line. The command lies between the first '(' and the last ')', so a command
// holding spaces or parentheses stays whole.
std::optional<ProcessStat> ParseProcessStat(std::string_view text) {
    const std::size_t open = text.find('(');
    const std::size_t close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return std::nullopt;
    ProcessStat stat;
    stat.command = std::string(text.substr(open + 1, close - open - 1));
    std::size_t at = close + 1;
    while (at < text.size() && text[at] == ' ') ++at;
    if (at >= text.size()) return std::nullopt;
    // The state is the single character after the command, such as 'R', 'S' or 'D'.
    stat.state = text[at++];
    // After the state: ppid pgrp session tty_nr tpgid flags (6th) ... num_threads (18th) itrealvalue
    // starttime (20th).
    std::uint64_t fields[20] = {};
    // fields[i] is the i-th number after the state, ppid being 1, flags 6, num_threads 17 and
    // starttime 19; a text that ends before starttime gives nullopt.
    for (int i = 1; i < 20; ++i) {
        if (at >= text.size()) return std::nullopt;
        fields[i] = NumberAt(text, at);
        // A field may be negative (tty_nr, priority): skip to its end.
        while (at < text.size() && text[at] != ' ') ++at;
    }
    stat.flags = fields[6];
    stat.threads = static_cast<long long>(fields[17]);
    stat.startTicks = fields[19];
    return stat;
}

// The path on the first line of a /proc cgroup file whose controller list names `controller`, or,
// for an empty controller, on the v2 line "0::"; "0::/user.slice" gives "/user.slice". Empty when
// no line matches.
std::string CgroupPathOf(std::string_view text, std::string_view controller) {
    std::string found;
    Lines(text, [&](std::string_view line) {
        auto parts = CgroupLine(line);
        // Once a path is found, later lines are ignored.
        if (!parts || !found.empty()) return;
        const bool v2 = line.starts_with("0::");
        if (controller.empty() ? v2 : ListHas(parts->first, controller)) found = std::string(parts->second);
    });
    return found;
}

// The systemd unit of a cgroup text: the innermost part ending in .service or .scope, else the
// innermost .slice other than the root "-.slice", else empty. "/system.slice/foo.service" gives
// "foo.service", and "/system.slice/other" gives "system.slice".
std::string UnitOfCgroup(std::string_view text) {
    std::string path = CgroupPathOf(text, "");
    // The v1 name=systemd line is used when the v2 path is missing or is only the root.
    if (path.empty() || path == "/") path = CgroupPathOf(text, "name=systemd");
    std::string_view rest = path;
    std::string slice;
    while (!rest.empty()) {
        const std::size_t slash = rest.rfind('/');
        std::string_view part = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
        if (part.ends_with(".service") || part.ends_with(".scope")) return std::string(part);
        if (slice.empty() && part.ends_with(".slice") && part != "-.slice") slice = std::string(part);
        // With no slash left the outermost part has been looked at; a leading slash empties `rest`
        // and ends the loop the same way.
        if (slash == std::string_view::npos) break;
        rest = rest.substr(0, slash);
    }
    return slice;
}

// Sums the wbytes value on the v2 io.stat lines for the device "MAJ:MIN". A space must follow the
// device, so "8:1" does not take "8:16"; "8:0 rbytes=10 wbytes=4096" adds 4096.
std::uint64_t ParseIoStatWrites(std::string_view text, std::string_view majorMinor) {
    std::uint64_t bytes = 0;
    Lines(text, [&](std::string_view line) {
        if (!line.starts_with(majorMinor) || line.size() <= majorMinor.size() ||
            line[majorMinor.size()] != ' ')
            return;
        const std::size_t key = line.find(" wbytes=");
        if (key == std::string_view::npos) return;
        // 8 is the length of " wbytes=".
        std::size_t at = key + 8;
        bytes += NumberAt(line, at);
    });
    return bytes;
}

// The same sum for v1 blkio.throttle.io_service_bytes, whose lines read "8:0 Write 4096".
std::uint64_t ParseServiceBytesWrites(std::string_view text, std::string_view majorMinor) {
    std::uint64_t bytes = 0;
    Lines(text, [&](std::string_view line) {
        if (!line.starts_with(majorMinor) || line.size() <= majorMinor.size() ||
            line[majorMinor.size()] != ' ')
            return;
        std::string_view rest = line.substr(majorMinor.size() + 1);
        if (!rest.starts_with("Write ")) return;
        // 6 is the length of "Write ", counted within `rest`.
        std::size_t at = 6;
        bytes += NumberAt(rest, at);
    });
    return bytes;
}

// An estimate of the memory a reading holds, counted from the vectors' and strings' capacities
// rather than their sizes.
std::size_t WriterRecorder::Reading::Bytes() const {
    std::size_t bytes = sizeof(Reading) + (processes.capacity() + cgroups.capacity()) * sizeof(Written) +
                        stuck.capacity() * sizeof(StuckThread);
    for (const StuckThread& thread : stuck) bytes += thread.command.capacity() + thread.wchan.capacity();
    return bytes;
}

// A `self` of 0 or below means this program's own pid, whose processes ReadProcesses leaves out.
WriterRecorder::WriterRecorder(WriterRoots roots, long long self)
    : roots_(std::move(roots)), self_(self > 0 ? self : static_cast<long long>(::getpid())) {}

// Stop comes first, so the thread is joined before the kept-open descriptors in known_ are closed.
WriterRecorder::~WriterRecorder() {
    Stop();
    ForgetProcesses();
}

// Turns block device names into the "MAJ:MIN" text of their /sys dev file. A disk whose file
// cannot be read, or is empty, is dropped without error; with no disks FindCgroups finds nothing.
void WriterRecorder::SetDisks(const std::vector<std::string>& disks) {
    disks_.clear();
    for (const std::string& disk : disks) {
        const std::string path = (roots_.sys / "class/block" / disk / "dev").native();
        if (ReadAt(AT_FDCWD, path.c_str()) == 0) {
            std::string_view dev = Trimmed(text_);
            if (!dev.empty()) disks_.emplace_back(dev);
        }
    }
}

// Joins any running thread before clearing, so the old loop never sees the emptied state.
// `inProgress` is only pointed to and must stay valid while the thread runs.
void WriterRecorder::Start(const FileInProgress* inProgress) {
    Stop();
    {
        const std::lock_guard lock(mutex_);
        ring_.clear();
        names_.clear();
        freeNames_.clear();
    }
    // nameIndex_ and the fields below are cleared without the mutex: only the recorder's thread
    // and this method use them, and Stop has joined that thread.
    nameIndex_.clear();
    readingCount_ = 0;
    cgroupFiles_.clear();
    // The zero time point makes the first ReadCgroups look for cgroups at once.
    cgroupsFound_ = {};
    inProgress_ = inProgress;
    ForgetProcesses();
    stop_ = false;
    stopping_.store(false, std::memory_order_relaxed);
    // The signals stay with the program's other threads: the recorder's starts with them all blocked.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    // The new thread inherits the mask of the thread that creates it, so all signals are blocked
    // for the moment of its creation and the caller's mask is put back right after.
    pthread_sigmask(SIG_SETMASK, &all, &before);
    thread_ = std::thread([this] { Loop(); });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// Sets stop_ under stopMutex_ so that Loop's wait cannot test the flag and then sleep past the
// notify. stopping_ is read without that lock and cuts a reading in progress short.
void WriterRecorder::Stop() {
    // Nothing runs: a second Stop, or one before Start, does nothing.
    if (!thread_.joinable()) return;
    {
        const std::lock_guard lock(stopMutex_);
        stop_ = true;
    }
    stopping_.store(true, std::memory_order_relaxed);
    stopped_.notify_all();
    thread_.join();
}

// The first reading is full and taken at once.
void WriterRecorder::Loop() {
    using Steady = std::chrono::steady_clock;
    ReadNow(std::chrono::system_clock::now(), true);
    Steady::time_point last = Steady::now();
    Steady::time_point next = last;
    int light = 0;
    for (;;) {
        // On the tenths from the first reading, whatever a reading took; one
        // that took longer than a tenth is followed at once.
        next = std::max(next + kFastPeriod, Steady::now());
        {
            std::unique_lock lock(stopMutex_);
            // wait_until returns true only when stop_ was set, whether by the notify or found on
            // waking.
            if (stopped_.wait_until(lock, next, [this] { return stop_; })) return;
        }
        const double threshold = threshold_.load(std::memory_order_relaxed);
        // long_: a file is in progress and has run past the threshold; a threshold of 0 or below
        // turns this off.
        const bool long_ = inProgress_ && threshold > 0 && inProgress_->SecondsAt(Clock::now()) > threshold;
        const Steady::time_point now = Steady::now();
        // A little early is on time: the wait ends a little after its period.
        if (long_ || now - last >= kSlowPeriod - kFastPeriod / 2) {
            last = now;
            // While long_ holds every reading is full and `light` does not advance; otherwise
            // every kFullEvery-th slow reading is full.
            const bool full = long_ || ++light % kFullEvery == 0;
            ReadNow(std::chrono::system_clock::now(), full);
        }
    }
}

// Reads the whole file into text_ and returns 0 or the errno. When the open fails text_ keeps its
// old content, so callers use text_ only after a 0.
int WriterRecorder::ReadAt(int dirFd, const char* path) {
    const int fd = RetryInterrupted([&] { return ::openat(dirFd, path, O_RDONLY | O_CLOEXEC); });
    if (fd < 0) return errno;
    text_.resize(4096);
    std::size_t got = 0;
    int error = 0;
    for (;;) {
        // The buffer starts at 4096 bytes and doubles whenever it is full: 4096, then 8192.
        if (got == text_.size()) text_.resize(text_.size() * 2);
        const ssize_t n =
            RetryInterrupted([&] { return ::read(fd, text_.data() + got, text_.size() - got); });
        if (n < 0) {
            error = errno;
            break;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // After a read error the bytes read so far stay in text_, but the error is returned.
    text_.resize(got);
    return error;
}

// Gives the index in names_ for `key`, creating the name with `make` the first time, and marks the
// key as seen in the current reading. Returns kNoName when kMaxNames names are live.
template <typename Make>
std::uint32_t WriterRecorder::NameOf(std::uint64_t key, Make make) {
    auto found = nameIndex_.find(key);
    if (found != nameIndex_.end()) {
        found->second.lastSeen = readingCount_;
        return found->second.index;
    }
    std::uint32_t index = 0;
    {
        const std::lock_guard lock(mutex_);
        // Live names are the slots in use: all slots less the freed ones.
        if (names_.size() - freeNames_.size() >= kMaxNames) return kNoName;
    }
    // `make` runs outside the lock, as it may read files.
    Name name = make();
    {
        const std::lock_guard lock(mutex_);
        if (!freeNames_.empty()) {
            index = freeNames_.back();
            freeNames_.pop_back();
            // A freed slot is reused before the table grows.
            names_[index] = std::move(name);
        } else {
            index = static_cast<std::uint32_t>(names_.size());
            names_.push_back(std::move(name));
        }
    }
    nameIndex_.emplace(key, NameEntry{index, readingCount_});
    return index;
}

void WriterRecorder::ForgetNames() {
    // A name last seen in a reading that has left the ring is named by none.
    std::uint64_t oldest = 0;  // the number of the ring's first reading
    {
        const std::lock_guard lock(mutex_);
        // Readings are numbered from 1 by ReadNow: with readingCount_ 50 and 20 readings in the
        // ring, the ring starts at 31.
        oldest = readingCount_ - ring_.size() + 1;
    }
    std::vector<std::uint32_t> freed;
    for (auto entry = nameIndex_.begin(); entry != nameIndex_.end();) {
        if (entry->second.lastSeen < oldest) {
            freed.push_back(entry->second.index);
            entry = nameIndex_.erase(entry);
        } else {
            ++entry;
        }
    }
    if (freed.empty()) return;
    // The slots are cleared under the mutex because Between and Around read names_ from other
    // threads.
    const std::lock_guard lock(mutex_);
    for (std::uint32_t index : freed) {
        names_[index] = {};
        freeNames_.push_back(index);
    }
}

// Adds one thread in uninterruptible sleep, with its wait channel. A reading holds at most
// kMaxStuck of them.
void WriterRecorder::AddStuck(int procFd, const std::string& where, long long tid, const std::string& command,
                              Reading& reading) {
    if (reading.stuck.size() >= kMaxStuck) return;
    std::string wchan;
    if (ReadAt(procFd, (where + "/wchan").c_str()) == 0) wchan = std::string(Trimmed(text_));
    // A wait channel of "0" is stored as empty.
    if (wchan == "0") wchan.clear();
    reading.stuck.push_back({tid, command, std::move(wchan)});
}

// Looks at every thread of a process in its task folder and adds those in state 'D'.
void WriterRecorder::ReadThreads(int procFd, long long pid, Reading& reading) {
    const std::string task = std::to_string(pid) + "/task";
    const int taskFd =
        RetryInterrupted([&] { return ::openat(procFd, task.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (taskFd < 0) return;
    // On success the DIR owns taskFd, and closedir closes it.
    DIR* threads = ::fdopendir(taskFd);
    if (!threads) {
        ::close(taskFd);
        return;
    }
    while (const dirent* entry = ::readdir(threads)) {
        const long long tid = PidOf(entry->d_name);
        if (tid <= 0) continue;
        const std::string where = task + "/" + entry->d_name;
        // A thread that has ended since the listing is skipped.
        if (ReadAt(procFd, (where + "/stat").c_str()) != 0) continue;
        std::optional<ProcessStat> stat = ParseProcessStat(text_);
        if (stat && stat->state == 'D') AddStuck(procFd, where, tid, stat->command, reading);
    }
    ::closedir(threads);
}

// Fills a reading with each process's written bytes and stuck threads, and updates known_, the
// per-pid state kept between readings.
void WriterRecorder::ReadProcesses(Reading& reading, bool full) {
    const int procFd =
        RetryInterrupted([&] { return ::open(roots_.proc.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (procFd < 0) return;
    // The DIR gets a copy of the descriptor, so closing it leaves procFd open for the openat calls
    // on each process.
    DIR* processes = ::fdopendir(::dup(procFd));
    if (!processes) {
        ::close(procFd);
        return;
    }
    long long seen = 0;
    while (const dirent* entry = ::readdir(processes)) {
        // Stop does not wait for the rest of a reading.
        if (stopping_.load(std::memory_order_relaxed)) break;
        const long long pid = PidOf(entry->d_name);
        if (pid <= 0) continue;
        // Our own process, every thread of it, is never another writer.
        if (pid == self_) continue;
        const std::string where(entry->d_name);
        auto found = known_.find(pid);
        const bool fresh = found == known_.end();
        // The stat line is read for a pid not seen before and on every full reading; light
        // readings reuse the stat already kept.
        if (fresh || full) {
            if (ReadAt(procFd, (where + "/stat").c_str()) != 0) continue;  // it has ended
            std::optional<ProcessStat> stat = ParseProcessStat(text_);
            if (!stat) continue;
            if (fresh) {
                found = known_.emplace(pid, Known{}).first;
            } else if (stat->startTicks != found->second.stat.startTicks) {
                // The pid was given again: another process.
                if (found->second.ioFd >= 0) {
                    ::close(found->second.ioFd);
                    --keptOpen_;
                }
                found->second = Known{};
            }
            found->second.stat = std::move(*stat);
        }
        Known& known = found->second;
        const ProcessStat& stat = known.stat;
        // seenIn marks this pid as present; the sweep after the loop drops every entry not marked.
        known.seenIn = readingCount_;
        ++seen;
        if (full) {
            if (stat.threads > 1)
                ReadThreads(procFd, pid, reading);
            else if (stat.state == 'D')
                AddStuck(procFd, where, pid, stat.command, reading);
        }
        // A kernel thread writes no file of its own: the flusher writes back others' pages.
        if (stat.KernelThread()) continue;
        // An io file that could not be parsed is tried again only at full readings, and counts as
        // not read until then.
        if (known.unreadable && !full) {
            ++reading.notRead;
            continue;
        }
        int error = 0;
        // A kept descriptor is read again from offset 0 with pread, which gives the counters as
        // they are now, without another openat.
        if (known.ioFd >= 0) {
            const int fd = known.ioFd;
            text_.resize(4096);
            const ssize_t n = RetryInterrupted([&] { return ::pread(fd, text_.data(), text_.size(), 0); });
            error = n < 0 ? errno : 0;
            text_.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
        } else {
            const std::string path = where + "/io";
            const int fd =
                RetryInterrupted([&] { return ::openat(procFd, path.c_str(), O_RDONLY | O_CLOEXEC); });
            if (fd < 0) {
                error = errno;
            } else {
                text_.resize(4096);
                const ssize_t n =
                    RetryInterrupted([&] { return ::pread(fd, text_.data(), text_.size(), 0); });
                error = n < 0 ? errno : 0;
                text_.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
                // Up to kKeptOpen descriptors are kept; any more are closed after each reading.
                if (error == 0 && keptOpen_ < kKeptOpen) {
                    known.ioFd = fd;
                    ++keptOpen_;
                } else {
                    ::close(fd);
                }
            }
        }
        // ENOENT or ESRCH: the process has gone between the listing and the read.
        if (error == ENOENT || error == ESRCH) {
            // It has ended; a pid given again is read afresh at the next reading.
            if (known.ioFd >= 0) {
                ::close(known.ioFd);
                --keptOpen_;
            }
            known_.erase(found);
            continue;
        }
        std::optional<ProcessIo> io = error == 0 ? ParseProcessIo(text_) : std::nullopt;
        known.unreadable = !io;
        if (!io) {
            ++reading.notRead;
            continue;
        }
        // Only light readings reread the stat here, since a full one read it above.
        if (!full && io->writeBytes < known.writeBytes && ReadAt(procFd, (where + "/stat").c_str()) == 0) {
            // Fewer bytes than before: the pid was given again, or the process
            // truncated away pages it had dirtied. Its start tells which.
            if (std::optional<ProcessStat> again = ParseProcessStat(text_)) known.stat = std::move(*again);
        }
        // One that wrote since the last reading: on the folder's file system?
        // Looked at once, and again at each full reading until it is.
        if (folderDevice_ != 0 && !known.onFolder && io->writeBytes > known.writeBytes &&
            (!known.looked || full)) {
            known.onFolder = OnFolder(procFd, where);
            known.looked = true;
        }
        known.writeBytes = io->writeBytes;
        // A process that has written nothing is the same as one not in the reading.
        if (io->writeBytes == 0 || reading.processes.size() >= kMaxProcesses) continue;
        // The cgroup file is read only when this process's key has no name yet.
        const std::uint32_t name = NameOf(ProcessKey(stat.startTicks, pid), [&] {
            std::string unit;
            if (ReadAt(procFd, (where + "/cgroup").c_str()) == 0) unit = UnitOfCgroup(text_);
            return Name{pid, stat.command, std::move(unit)};
        });
        if (name != kNoName)
            reading.processes.push_back({name, known.onFolder, io->writeBytes, io->wchar, io->syscw});
    }
    ::closedir(processes);
    ::close(procFd);
    // The processes no longer listed have ended.
    for (auto it = known_.begin(); it != known_.end();) {
        // Dropped: pids gone from /proc, and also those the walk did not reach when stopping ended
        // it early.
        if (it->second.seenIn != readingCount_) {
            if (it->second.ioFd >= 0) {
                ::close(it->second.ioFd);
                --keptOpen_;
            }
            it = known_.erase(it);
        } else {
            ++it;
        }
    }
    processesSeen_.store(seen, std::memory_order_relaxed);
}

// Whether any regular file the process has open is on folderDevice_, looking at no more than
// kMaxFilesLooked of its descriptors.
bool WriterRecorder::OnFolder(int procFd, const std::string& where) {
    const std::string files = where + "/fd";
    const int filesFd =
        RetryInterrupted([&] { return ::openat(procFd, files.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (filesFd < 0) return false;
    DIR* open = ::fdopendir(filesFd);
    if (!open) {
        ::close(filesFd);
        return false;
    }
    bool on = false;
    int looked = 0;
    while (const dirent* entry = ::readdir(open)) {
        // Skips "." and "..".
        if (entry->d_name[0] == '.') continue;
        if (++looked > kMaxFilesLooked) break;
        struct stat file {};
        // The link followed: the open file itself, wherever it is.
        if (::fstatat(filesFd, entry->d_name, &file, 0) == 0 && S_ISREG(file.st_mode) &&
            static_cast<std::uint64_t>(file.st_dev) == folderDevice_) {
            on = true;
            break;
        }
    }
    ::closedir(open);
    return on;
}

// Closes every kept io descriptor and empties known_; keptOpen_ returns to 0 to match.
void WriterRecorder::ForgetProcesses() {
    for (auto& [pid, known] : known_)
        if (known.ioFd >= 0) ::close(known.ioFd);
    known_.clear();
    keptOpen_ = 0;
}

// Lists the io files of the cgroups whose writes are counted, from the first hierarchy that gives
// any, with the names they are reported under. Our own cgroup is left out.
void WriterRecorder::FindCgroups() {
    cgroupFiles_.clear();
    cgroupNames_.clear();
    if (disks_.empty()) return;
    std::string ownText;
    // Our own cgroup file gives the group to skip; when it cannot be read the paths are empty and
    // no group is skipped.
    if (ReadAt(AT_FDCWD, (roots_.proc / std::to_string(self_) / "cgroup").c_str()) == 0) ownText = text_;
    // The v2 hierarchy where its io controller counts, else v1's blkio.
    struct Hierarchy {
        fs::path top;
        const char* file;
        std::string own;
        bool v2;
    };
    // Tried in order: a pure v2 mount, the v2 mount of a hybrid layout under "unified", then v1's
    // blkio.
    const Hierarchy hierarchies[] = {
        {roots_.cgroup, "io.stat", CgroupPathOf(ownText, ""), true},
        {roots_.cgroup / "unified", "io.stat", CgroupPathOf(ownText, ""), true},
        {roots_.cgroup / "blkio", "blkio.throttle.io_service_bytes", CgroupPathOf(ownText, "blkio"), false},
    };
    for (const Hierarchy& hierarchy : hierarchies) {
        std::error_code error;
        if (!fs::is_directory(hierarchy.top, error)) continue;
        // A v2 hierarchy is recognized by the cgroup.controllers file at its top.
        if (hierarchy.v2 && !fs::exists(hierarchy.top / "cgroup.controllers", error)) continue;
        // The own path begins with "/", which is dropped so that it joins under the top.
        const fs::path own = hierarchy.own.empty() ? fs::path() : hierarchy.top / hierarchy.own.substr(1);
        // Breadth first, to kCgroupDepth and kMaxCgroups: a v2 group's io.stat
        // holds its children's, so only the leaves count; v1's holds its own.
        std::vector<std::pair<fs::path, int>> folders{{hierarchy.top, 0}};
        for (std::size_t i = 0; i < folders.size() && cgroupFiles_.size() < kMaxCgroups; ++i) {
            // Copied, not referred to: the emplace_back below may reallocate `folders`.
            const auto [folder, depth] = folders[i];
            bool leaf = true;
            if (depth < kCgroupDepth) {
                for (fs::directory_iterator it(folder, error), end; !error && it != end;
                     it.increment(error)) {
                    if (it->is_directory(error) && !it->is_symlink(error)) {
                        leaf = false;
                        folders.emplace_back(it->path(), depth + 1);
                    }
                }
            }
            // A v2 folder with subfolders is skipped because its counters include theirs.
            if ((hierarchy.v2 && !leaf) || folder == own) continue;
            if (!hierarchy.v2 && !own.empty() && fs::equivalent(folder, own, error)) continue;
            fs::path file = folder / hierarchy.file;
            if (!fs::exists(file, error)) continue;
            cgroupFiles_.push_back(std::move(file));
            // Names are relative to the hierarchy's top with a leading slash; the top itself is
            // "/".
            const std::string relative = folder.lexically_relative(hierarchy.top).generic_string();
            cgroupNames_.push_back(relative == "." ? std::string("/") : "/" + relative);
        }
        // The first hierarchy that yields any file is used, and the later ones are not looked at.
        if (!cgroupFiles_.empty()) {
            cgroupV2_ = hierarchy.v2;
            cgroupHierarchy_ = hierarchy.top;
            return;
        }
    }
}

void WriterRecorder::ReadCgroups(Reading& reading) {
    const auto now = std::chrono::steady_clock::now();
    // The list of cgroups is rebuilt at the first reading and every kCgroupsAgain after.
    if (cgroupsFound_ == std::chrono::steady_clock::time_point{} || now - cgroupsFound_ >= kCgroupsAgain) {
        FindCgroups();
        cgroupsFound_ = now;
    }
    for (std::size_t i = 0; i < cgroupFiles_.size(); ++i) {
        if (ReadAt(AT_FDCWD, cgroupFiles_[i].c_str()) != 0) continue;
        std::uint64_t bytes = 0;
        for (const std::string& disk : disks_)
            bytes += cgroupV2_ ? ParseIoStatWrites(text_, disk) : ParseServiceBytesWrites(text_, disk);
        // A cgroup that wrote nothing to the chosen disks is left out.
        if (bytes == 0) continue;
        const std::string& path = cgroupNames_[i];
        // A cgroup's name has pid 0, its path as command and its last part as unit.
        const std::uint32_t name = NameOf(CgroupKey(path), [&] { return Name{0, path, LastPart(path)}; });
        // The cgroups' counters are the folder's disks' own.
        if (name != kNoName) reading.cgroups.push_back({name, true, bytes, 0, 0});
    }
}

// Takes one reading, stores it in the ring and frees names no reading refers to.
void WriterRecorder::ReadNow(SystemTime at, bool full) {
    auto reading = std::make_shared<Reading>();
    reading->at = at;
    // Numbered before the walk, so the names and process state it touches are marked with this
    // reading's number.
    ++readingCount_;
    ReadProcesses(*reading, full);
    if (stopping_.load(std::memory_order_relaxed)) return;  // cut short: not a reading
    ReadCgroups(*reading);
    auto byName = [](const Written& a, const Written& b) { return a.name < b.name; };
    std::sort(reading->processes.begin(), reading->processes.end(), byName);
    std::sort(reading->cgroups.begin(), reading->cgroups.end(), byName);
    // Trimmed to size, as the reading may stay in the ring for the whole window.
    reading->processes.shrink_to_fit();
    reading->cgroups.shrink_to_fit();
    {
        const std::lock_guard lock(mutex_);
        ring_.push_back(std::move(reading));
        // Dropped by count and by age, but the newest reading always stays.
        while (ring_.size() > kMaxReadings || (ring_.size() > 1 && at - ring_.front()->at > kWindow))
            ring_.pop_front();
    }
    ForgetNames();
}

// The indices of the last reading at or before `from` (the first one when none is) and of the last
// at or before `to`, the second never before the first. Readings at 10, 20 and 30 with from 15 and
// to 25 give 0 and 1. ring_ must be non-empty and mutex_ held.
std::pair<std::size_t, std::size_t> WriterRecorder::Span(SystemTime from, SystemTime to) const {
    auto atOrBefore = [&](SystemTime when) {
        auto after = std::upper_bound(ring_.begin(), ring_.end(), when,
                                      [](SystemTime t, const ReadingPointer& r) { return t < r->at; });
        return static_cast<std::size_t>(after - ring_.begin());  // 0: none at or before
    };
    const std::size_t base = atOrBefore(from);
    const std::size_t first = base > 0 ? base - 1 : 0;
    const std::size_t end = atOrBefore(to);
    const std::size_t last = end > 0 ? end - 1 : 0;
    return {first, std::max(first, last)};
}

// Prefers the kernel's accounting of the range when account_ gives one, keeping the stuck threads
// from the readings.
OtherWriters WriterRecorder::Around(SystemTime from, SystemTime to) const {
    OtherWriters read = Between(from, to);
    if (!account_) return read;
    std::optional<OtherWriters> counted = account_->Around(from, to);
    if (!counted) return read;
    for (OtherWriter& writer : counted->writers) {
        // Writers without a unit take the first unit found for their pid among the recorded names.
        if (!writer.unit.empty()) continue;
        const std::lock_guard lock(mutex_);
        for (const Name& name : names_) {
            if (name.pid == writer.pid && !name.unit.empty()) {
                writer.unit = name.unit;
                break;
            }
        }
    }
    counted->from = from;
    counted->to = to;
    counted->stuck = std::move(read.stuck);
    counted->notRead = 0;  // the kernel counts every process's requests
    counted->source = WritersSource::Kernel;
    return *std::move(counted);
}

// The writers over the readings spanning `from` to `to`, each with its bytes and share, plus the
// threads stuck within that time.
OtherWriters WriterRecorder::Between(SystemTime from, SystemTime to) const {
    OtherWriters others;
    others.from = from;
    others.to = to;
    const std::lock_guard lock(mutex_);
    if (ring_.empty()) return others;
    const std::pair<std::size_t, std::size_t> span = Span(from, to);
    const std::size_t first = span.first;
    const std::size_t last = span.second;
    // from and to become the times of the readings actually used.
    others.from = ring_[first]->at;
    others.to = ring_[last]->at;

    // Each one's bytes: its last reading in the span less its first (none: 0,
    // for a process that began within it), so that one that ended keeps
    // what it wrote up to its last reading.
    struct Delta {
        std::uint64_t base = 0, last = 0;
        bool onFolder = false;
    };
    // Builds the per-name deltas for either list of a reading, picked by the member pointer.
    auto deltas = [&](auto member) {
        std::map<std::uint32_t, Delta> each;
        for (const Written& written : (*ring_[first]).*member)
            each[written.name] = {written.writeBytes, written.writeBytes, written.onFolder};
        for (std::size_t i = first + 1; i <= last; ++i) {
            for (const Written& written : (*ring_[i]).*member) {
                Delta& delta = each[written.name];
                delta.last = written.writeBytes;
                delta.onFolder = delta.onFolder || written.onFolder;
            }
        }
        std::vector<std::pair<OtherWriter, bool>> writers;
        for (const auto& [name, delta] : each) {
            // A writer whose bytes did not rise over the span is left out, as is one whose counter
            // went down.
            if (delta.last <= delta.base) continue;
            const Name& named = names_[name];
            writers.push_back(
                {{named.pid, named.command, named.unit, delta.last - delta.base, 0.0}, delta.onFolder});
        }
        return writers;
    };
    std::vector<std::pair<OtherWriter, bool>> processes = deltas(&Reading::processes);
    std::vector<std::pair<OtherWriter, bool>> cgroups = deltas(&Reading::cgroups);
    // The most processes not read in any one reading of the span.
    for (std::size_t i = first; i <= last; ++i) others.notRead = std::max(others.notRead, ring_[i]->notRead);
    auto total = [](const std::vector<std::pair<OtherWriter, bool>>& writers) {
        std::uint64_t sum = 0;
        for (const auto& [writer, onFolder] : writers) sum += writer.writeBytes;
        return sum;
    };
    // The processes read name the writers, unless some could not be read
    // and the cgroups' counters saw more than the processes read wrote.
    const bool byCgroup = others.notRead > 0 && total(cgroups) > total(processes);
    std::vector<std::pair<OtherWriter, bool>> writers = byCgroup ? std::move(cgroups) : std::move(processes);
    others.source = byCgroup ? WritersSource::Cgroup : WritersSource::Proc;
    // Summed before the list is cut, so shares are of all the bytes and those listed may add up to
    // less than 1. Every writer kept has bytes above 0, so `all` is never 0 inside the loop.
    const std::uint64_t all = total(writers);
    // Those on the folder's file system first: a build on another disk writes
    // more than a backup on this one, and is named after it.
    std::stable_sort(writers.begin(), writers.end(), [](const auto& a, const auto& b) {
        // Writers on the folder's file system come first, then larger writers before smaller.
        if (a.second != b.second) return a.second;
        return a.first.writeBytes > b.first.writeBytes;
    });
    if (writers.size() > kMaxWriters) writers.resize(kMaxWriters);
    for (auto& [writer, onFolder] : writers) {
        writer.share = static_cast<double>(writer.writeBytes) / static_cast<double>(all);
        others.writers.push_back(std::move(writer));
    }

    // The threads stuck in the readings within the window, each once; the
    // last reading alone when none was taken within it.
    std::size_t stuckFrom = first;
    while (stuckFrom < last && ring_[stuckFrom]->at < from) ++stuckFrom;
    for (std::size_t i = stuckFrom; i <= last && others.stuck.size() < kMaxStuck; ++i) {
        for (const StuckThread& thread : ring_[i]->stuck) {
            // Listed once by the first field AddStuck stored, which is the thread's id.
            const bool listed = std::any_of(others.stuck.begin(), others.stuck.end(),
                                            [&](const StuckThread& s) { return s.pid == thread.pid; });
            if (!listed && others.stuck.size() < kMaxStuck) others.stuck.push_back(thread);
        }
    }
    return others;
}

// How many readings the ring holds now.
std::size_t WriterRecorder::Readings() const {
    const std::lock_guard lock(mutex_);
    return ring_.size();
}

// An estimate of the memory held: the index entries are counted from the live names with two
// pointers each, and every reading adds two pointers.
std::size_t WriterRecorder::RingBytes() const {
    const std::lock_guard lock(mutex_);
    std::size_t bytes =
        sizeof(*this) + names_.capacity() * sizeof(Name) + freeNames_.capacity() * sizeof(std::uint32_t) +
        (names_.size() - freeNames_.size()) * (sizeof(std::uint64_t) + sizeof(NameEntry) + 2 * sizeof(void*));
    for (const Name& name : names_) bytes += name.command.capacity() + name.unit.capacity();
    for (const ReadingPointer& reading : ring_) bytes += reading->Bytes() + 2 * sizeof(void*);
    return bytes;
}

}  // namespace zarvel
