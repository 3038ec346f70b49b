/*
 * Tests for WriterRecorder, which takes timed readings of a /proc, a /sys and a cgroup hierarchy
 * and answers which other processes or cgroups wrote, how much, and which threads were stuck, over
 * a window of time. MadeUpMachine builds those trees in a temporary folder, so each test changes
 * files, calls ReadNow at chosen times, then asks Between or Around. The tests cover byte deltas,
 * reused pids, unreadable and kernel processes, and light readings. They also check the ordering
 * by the folder's file system, shares, the kernel account, cgroup fallbacks and the ring's bound,
 * the thread, and the parsers for the process and cgroup files.
 */
#include "engine/machine/writer_recorder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "temp_dir.h"

namespace zarvel {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;
using SystemTime = std::chrono::system_clock::time_point;

// The pid handed to every recorder as its own; the constructor gives it a cgroup file so the
// made-up /proc always has a folder for it.
constexpr long long kSelf = 4000;  // "our" pid in the made-up /proc
// A fixed starting instant, so every reading and window is an exact offset from it and nothing
// depends on the real clock.
const SystemTime kT0 = SystemTime(std::chrono::hours(24 * 20000));

// Creates any missing parent folders first, then replaces the file's whole text, so a later Put
// overwrites the earlier reading's values.
void Write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// Builds a line in the /proc/<pid>/stat layout: pid, command in parentheses, state, then numeric
// fields with num_threads and starttime at the positions proc(5) gives them.
std::string StatLine(long long pid, const std::string& command, char state, long long threads,
                     unsigned long long start, bool kernel) {
    // Two flag words; ParseProcessStat's KernelThread tells them apart, as the parse test below
    // checks with kernel set to true.
    const unsigned long long flags = kernel ? 0x00208040ULL : 0x00400100ULL;
    return std::to_string(pid) + " (" + command + ") " + state + " 1 1 1 0 -1 " + std::to_string(flags) +
           " 10 0 0 0 5 3 0 0 20 0 " + std::to_string(threads) + " 0 " + std::to_string(start) +
           " 1000 100 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 0 17 3 0 0 0 0 0\n";
}

// Text in the /proc/<pid>/io layout; only write_bytes, wchar, syscw and cancelled_write_bytes
// vary, and the last three default to zero.
std::string IoText(unsigned long long writeBytes, unsigned long long wchar = 0, unsigned long long syscw = 0,
                   unsigned long long cancelled = 0) {
    return "rchar: 100\nwchar: " + std::to_string(wchar) + "\nsyscr: 3\nsyscw: " + std::to_string(syscw) +
           "\nread_bytes: 0\nwrite_bytes: " + std::to_string(writeBytes) +
           "\ncancelled_write_bytes: " + std::to_string(cancelled) + "\n";
}

// A /proc, a /sys and a cgroup hierarchy of our own making.
// "w3": appended, since GCC 12 at -O3 takes "w" + std::to_string(i) for an
// overlapping copy.
std::string Numbered(std::string name, int i) {
    // Appending in place keeps the result as the one string passed in, e.g. ("w", 3) gives "w3".
    name += std::to_string(i);
    return name;
}

// Owns the temporary tree for one test; every path it hands out lies under dir_, which goes away
// with the machine.
class MadeUpMachine {
public:
    // Our own process sits in a user scope, so the cgroup tests' zarvel-run.scope counts as ours;
    // loop0's dev file maps SetDisks({"loop0"}) to device 7:0, the device whose cgroup counters
    // count.
    MadeUpMachine() {
        Write(proc() / std::to_string(kSelf) / "cgroup", "0::/user.slice/zarvel-run.scope\n");
        Write(dir_.path() / "sys/class/block/loop0/dev", "7:0\n");
    }
    fs::path proc() const { return dir_.path() / "proc"; }
    // The three roots in the order WriterRoots takes them: proc, cgroup, sys.
    WriterRoots Roots() const { return {proc(), dir_.path() / "cgroup", dir_.path() / "sys"}; }
    fs::path CgroupTop() const { return dir_.path() / "cgroup"; }

    // The defaults describe a plain sleeping user process; start is its start time, so the same
    // pid with another start is read as another process.
    struct Process {
        long long pid;
        std::string command;
        unsigned long long writeBytes = 0;
        std::string unit = "backup.service";
        char state = 'S';
        unsigned long long start = 100;
        bool kernel = false;
        long long threads = 1;
    };
    // Writes all four files of a process at once. wchar is write_bytes plus 7 and syscw is a
    // constant 3, so only writeBytes carries each test's numbers.
    void Put(const Process& p) {
        const fs::path folder = proc() / std::to_string(p.pid);
        Write(folder / "stat", StatLine(p.pid, p.command, p.state, p.threads, p.start, p.kernel));
        Write(folder / "io", IoText(p.writeBytes, p.writeBytes + 7, 3));
        Write(folder / "cgroup", "0::/system.slice/" + p.unit + "\n");
        // A process in state D gets a write-back wait as its wchan, any other a poll; tests that
        // need a particular wchan overwrite this file afterwards.
        Write(folder / "wchan", p.state == 'D' ? "wb_wait_for_completion" : "do_sys_poll");
    }
    // A thread of `pid` in state D, sleeping in `wchan`.
    void PutStuckThread(long long pid, long long tid, const std::string& command, const std::string& wchan) {
        // The stuck thread's own stat uses its tid as pid, which is why the stuck list reports the
        // tid, not the owning pid.
        const fs::path folder = proc() / std::to_string(pid) / "task" / std::to_string(tid);
        Write(folder / "stat", StatLine(tid, command, 'D', 3, 100, false));
        Write(folder / "wchan", wchan);
        // The main thread is written too, sleeping in S, so only the one thread under task is in
        // D.
        const fs::path calm = proc() / std::to_string(pid) / "task" / std::to_string(pid);
        Write(calm / "stat", StatLine(pid, command, 'S', 3, 100, false));
        Write(calm / "wchan", "futex_wait_queue");
    }
    // An io file that cannot be read, as another user's is to us: a folder
    // (which reads fail for root too).
    void MakeUnreadable(long long pid) {
        const fs::path io = proc() / std::to_string(pid) / "io";
        // The regular file is removed first; create_directories would fail where a file already
        // stands at that path.
        fs::remove(io);
        fs::create_directories(io);
    }
    // Removing the whole folder makes the process vanish from every later reading.
    void End(long long pid) { fs::remove_all(proc() / std::to_string(pid)); }

    // The controllers file at the top is what the v2 case writes and the v1 case does not. Of the
    // two io.stat lines, only 7:0 (loop0) should count; the 8:0 line's fixed wbytes is noise to
    // skip.
    void PutCgroupV2(const std::string& path, unsigned long long wbytes) {
        Write(CgroupTop() / "cgroup.controllers", "cpu io memory pids\n");
        Write(CgroupTop() / path / "io.stat",
              "8:0 rbytes=5 wbytes=999 rios=1 wios=1 dbytes=0 dios=0\n7:0 rbytes=1 wbytes=" +
                  std::to_string(wbytes) + " rios=1 wios=9 dbytes=0 dios=0\n");
    }

private:
    // Removed with the machine, so each test or case starts from an empty tree.
    TempDir dir_;
};

// The part of a writer the table test compares: its command and its bytes over the window, not
// pid, unit or share.
struct Named {
    std::string command;
    unsigned long long bytes;
    bool operator==(const Named&) const = default;
};
// Lets gtest print Named values when an expectation on a vector of them fails.
std::ostream& operator<<(std::ostream& out, const Named& named) {
    return out << named.command << " " << named.bytes;
}

// Keeps the recorder's order, so comparing with a vector checks the ranking as well as the
// contents.
std::vector<Named> NamesOf(const OtherWriters& others) {
    std::vector<Named> names;
    for (const OtherWriter& writer : others.writers) names.push_back({writer.command, writer.writeBytes});
    return names;
}

// Readings at kT0 + each step's second, the machine changed before each;
// then the writers between `from` and `to` (seconds after kT0).
struct Case {
    const char* what;
    std::vector<std::function<void(MadeUpMachine&)>> steps;
    // Window bounds in whole seconds from kT0; they may lie before the first reading or after the
    // last.
    int from, to;
    std::vector<Named> writers;
    // The expected count of processes whose io could not be read; most cases expect zero.
    long long notRead = 0;
};

TEST(WriterRecorder, TakesEachWritersBytesOverTheWindowFromItsReadings) {
    using M = MadeUpMachine;
    const Case cases[] = {
        {"a writer's growth between the readings that bound the window",
         {[](M& m) {
              // Window 0..1: 51000 - 1000 = 50000.
              m.Put({100, "nightly-backup", 1000});
          },
          [](M& m) {
              m.Put({100, "nightly-backup", 51000});
          }},
         0,
         1,
         {{"nightly-backup", 50000}}},
        {"a writer that appears in the window counts from nothing",
         {[](M& m) {
              // rsync grows 10 -> 20 for 10; nightly-backup has no earlier reading, so it counts
              // its whole 7000 and, being larger, comes first.
              m.Put({100, "rsync", 10});
          },
          [](M& m) {
              m.Put({200, "nightly-backup", 7000});
              m.Put({100, "rsync", 20});
          }},
         0,
         1,
         {{"nightly-backup", 7000}, {"rsync", 10}}},
        {"a writer that ends in the window keeps what its last reading saw",
         {[](M& m) {
              // The last reading of the compactor is at second 1 (900); it is gone at second 2,
              // and the window 0..2 still gives 900 - 100 = 800.
              m.Put({100, "compactor", 100});
          },
          [](M& m) {
              m.Put({100, "compactor", 900});
          },
          [](M& m) { m.End(100); }},
         0,
         2,
         {{"compactor", 800}}},
        {"a reused pid is another process",
         {[](M& m) {
              // Same pid, but start time 777 instead of the default 100: the new process counts
              // from zero (300) and the old one's 90000 is dropped.
              m.Put({100, "old", 90000});
          },
          [](M& m) {
              m.Put({100, "new", 300, "x.service", 'S', 777});
          }},
         0,
         1,
         {{"new", 300}}},
        {"what was written before the window is not in it",
         {[](M& m) {
              // The 5000 bytes came between seconds 0 and 1; over 1..2 the writer grew by nothing,
              // and a writer with no bytes is not named.
              m.Put({100, "early", 0});
          },
          [](M& m) {
              m.Put({100, "early", 5000});
          },
          [](M& m) {
              m.Put({100, "early", 5000});
          }},
         1,
         2,
         {}},
        {"an io file that cannot be read counts in not read and names no one",
         {[](M& m) {
              // Both readings find the io unreadable, yet notRead expects 1: the count is of
              // processes, not of failed reads.
              m.Put({100, "other-user", 10});
              m.MakeUnreadable(100);
          },
          [](M& m) {
              m.Put({100, "other-user", 9000});
              m.MakeUnreadable(100);
          }},
         0,
         1,
         {},
         1},
        {"our own pid is never another writer",
         {[](M& m) {
              // A billion bytes in the window, yet the recorder's own pid is left out.
              m.Put({kSelf, "zarvel", 0});
          },
          [](M& m) {
              m.Put({kSelf, "zarvel", 1 << 30});
          }},
         0,
         1,
         {}},
        {"a kernel thread is not read as a writer, nor counted as not read",
         {[](M& m) {
              // A kernel thread in D with an unreadable io: neither named nor counted in notRead.
              m.Put({2, "kworker/u16:2", 0, "", 'D', 1, true});
              m.MakeUnreadable(2);
          },
          [](M& m) {
              m.Put({2, "kworker/u16:2", 0, "", 'D', 1, true});
              m.MakeUnreadable(2);
          }},
         0,
         1,
         {}},
        {"at most five, the largest first",
         {[](M& m) {
              // Seven writers where writer i grows by 100*i; the five largest, w7 down to w3, are
              // named and w1 and w2 are dropped.
              for (int i = 1; i <= 7; ++i) m.Put({100 + i, Numbered("w", i), 0});
          },
          [](M& m) {
              for (int i = 1; i <= 7; ++i) m.Put({100 + i, Numbered("w", i), 100ULL * i});
          }},
         0,
         1,
         {{"w7", 700}, {"w6", 600}, {"w5", 500}, {"w4", 400}, {"w3", 300}}},
        {"a window before the first reading takes it as its start",
         {[](M& m) {
              // The window starts five seconds before any reading, so the first reading stands as
              // its start: 150 - 50 = 100.
              m.Put({100, "late", 50});
          },
          [](M& m) {
              m.Put({100, "late", 150});
          }},
         -5,
         1,
         {{"late", 100}}},
    };
    // A new machine and recorder per case, so no reading leaks from one case into the next.
    for (const Case& c : cases) {
        MadeUpMachine machine;
        WriterRecorder recorder(machine.Roots(), kSelf);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            c.steps[i](machine);
            // Reading i is taken after step i has changed the files, at second i.
            recorder.ReadNow(kT0 + seconds(i));
        }
        const OtherWriters others = recorder.Between(kT0 + seconds(c.from), kT0 + seconds(c.to));
        EXPECT_EQ(NamesOf(others), c.writers) << c.what;
        EXPECT_EQ(others.notRead, c.notRead) << c.what;
        EXPECT_EQ(others.source, WritersSource::Proc) << c.what;
    }
}

// The light readings, between the full ones, read only the io of the
// processes known, and still tell a pid given again by its bytes going back.
TEST(WriterRecorder, LightReadingsKeepCountingAndTellAPidGivenAgain) {
    // The first reading is a full one; the next three are light.
    MadeUpMachine machine;
    WriterRecorder recorder(machine.Roots(), kSelf);
    machine.Put({100, "compactor", 100});
    // An unreadable process seen in the full reading still counts in notRead for the window that
    // ends on a light one.
    machine.Put({101, "other-user", 5});
    machine.MakeUnreadable(101);
    recorder.ReadNow(kT0, true);
    machine.Put({100, "compactor", 600});
    // A pid that appears after the full reading is still named, counting its whole 70 from
    // nothing; the compactor gives 600 - 100 = 500.
    machine.Put({102, "newcomer", 70});
    recorder.ReadNow(kT0 + seconds(1), false);
    OtherWriters others = recorder.Between(kT0, kT0 + seconds(1));
    EXPECT_EQ(NamesOf(others), (std::vector<Named>{{"compactor", 500}, {"newcomer", 70}}));
    EXPECT_EQ(others.notRead, 1);
    // Pid 100 comes back with 50 bytes, fewer than the 600 read before, and a new start time. It
    // counts as another process, with 50 from nothing and no negative delta.
    machine.Put({100, "reborn", 50, "x.service", 'S', 777});
    recorder.ReadNow(kT0 + seconds(2), false);
    others = recorder.Between(kT0 + seconds(1), kT0 + seconds(2));
    EXPECT_EQ(NamesOf(others), (std::vector<Named>{{"reborn", 50}}));
    // With pid 100 gone, nothing was read after second 2, and the window 2..3 names no writer.
    machine.End(100);
    recorder.ReadNow(kT0 + seconds(3), false);
    others = recorder.Between(kT0 + seconds(2), kT0 + seconds(3));
    EXPECT_TRUE(others.writers.empty());
}

// A writer with a file open on the folder's file system is named before a
// larger one that writes elsewhere (a build on another disk); the share is
// of all the bytes all the same.
TEST(WriterRecorder, NamesTheWritersOnTheFoldersFileSystemFirst) {
    MadeUpMachine machine;
    // A real file in the temporary folder; its st_dev stands for the folder's file system.
    const fs::path backupFile = machine.proc().parent_path() / "backup.raw";
    std::ofstream(backupFile) << "x";
    struct stat folder {};
    ASSERT_EQ(::stat(backupFile.c_str(), &folder), 0);
    struct stat elsewhere {};
    // /proc/version lies on procfs, a different device; the assertion below makes the test's
    // premise explicit.
    ASSERT_EQ(::stat("/proc/version", &elsewhere), 0);
    ASSERT_NE(folder.st_dev, elsewhere.st_dev);
    WriterRecorder recorder(machine.Roots(), kSelf);
    recorder.SetFolderDevice(static_cast<std::uint64_t>(folder.st_dev));
    // Writes both processes and an fd symlink for each, so the recorder can see which file system
    // each has open.
    auto put = [&](unsigned long long backup, unsigned long long build) {
        machine.Put({100, "nightly-backup", backup});
        machine.Put({200, "cc1plus", build});
        fs::create_directories(machine.proc() / "100/fd");
        fs::create_directories(machine.proc() / "200/fd");
        // The links already exist on the second call; the error is ignored because the targets
        // stay the same.
        std::error_code ignored;
        fs::create_symlink(backupFile, machine.proc() / "100/fd/3", ignored);
        fs::create_symlink("/proc/version", machine.proc() / "200/fd/3", ignored);
    };
    put(1, 1);
    recorder.ReadNow(kT0, true);
    put(1001, 3001);
    recorder.ReadNow(kT0 + seconds(1), false);
    const OtherWriters others = recorder.Between(kT0, kT0 + seconds(1));
    // The backup's 1000 is named before the build's 3000 because only its open file is on the
    // folder's device. Its share is 1000 / (1000 + 3000) = 0.25.
    EXPECT_EQ(NamesOf(others), (std::vector<Named>{{"nightly-backup", 1000}, {"cc1plus", 3000}}));
    ASSERT_EQ(others.writers.size(), 2u);
    EXPECT_DOUBLE_EQ(others.writers[0].share, 0.25);
}

TEST(WriterRecorder, GivesEachWriterItsShareOfAllTheOthersBytesAndItsUnit) {
    MadeUpMachine machine;
    WriterRecorder recorder(machine.Roots(), kSelf);
    // Seven writers at zero bytes, one reading each, so the next reading's bytes are all in the
    // window.
    for (int i = 0; i < 7; ++i) machine.Put({100 + i, Numbered("w", i), 0});
    recorder.ReadNow(kT0);
    // 93 of 100 parts to the backup, the rest in six small ones, of which one
    // is left out of the five shown but not of the sum.
    machine.Put({100, "w0", 930, "backup.service"});
    // w1..w5 get 10 each and w6 gets 20: the total is 930 + 50 + 20 = 1000. w6 is second with
    // 0.02, and one of the tied tens is left out of the list but not of the sum.
    for (int i = 1; i < 7; ++i) machine.Put({100 + i, Numbered("w", i), i == 6 ? 20ULL : 10ULL});
    recorder.ReadNow(kT0 + seconds(1));
    const OtherWriters others = recorder.Between(kT0, kT0 + seconds(1));
    ASSERT_EQ(others.writers.size(), 5u);
    EXPECT_EQ(others.writers[0].pid, 100);
    EXPECT_EQ(others.writers[0].unit, "backup.service");
    EXPECT_DOUBLE_EQ(others.writers[0].share, 930.0 / 1000.0);
    EXPECT_DOUBLE_EQ(others.writers[1].share, 20.0 / 1000.0);
    // The window asked for comes back as from and to.
    EXPECT_EQ(others.from, kT0);
    EXPECT_EQ(others.to, kT0 + seconds(1));
}

// The kernel's account, where it answers, names the writers over the asked
// window itself, with the units the recorder read; the stuck threads stay the
// recorder's. Where it cannot tell, the recorder's own reading stands.
TEST(WriterRecorder, TakesTheWritersFromTheKernelsAccountWhereItAnswers) {
    // Records the window it was asked for and returns whatever answer the test set; asked is
    // mutable because Around is const.
    struct StandInAccount : WritersAccount {
        std::optional<OtherWriters> answer;
        mutable std::optional<
            std::pair<std::chrono::system_clock::time_point, std::chrono::system_clock::time_point>>
            asked;
        std::optional<OtherWriters> Around(std::chrono::system_clock::time_point from,
                                           std::chrono::system_clock::time_point to) const override {
            asked.emplace(from, to);
            return answer;
        }
    };
    MadeUpMachine machine;
    WriterRecorder recorder(machine.Roots(), kSelf);
    machine.Put({100, "nightly-backup", 0, "backup.service"});
    // A kernel journal thread in D; the next line overwrites its default wchan so the stuck list
    // can be checked against this name.
    machine.Put({9, "jbd2/loop0-8", 0, "", 'D', 1, true});
    std::ofstream(machine.proc() / "9/wchan") << "jbd2_journal_commit_transaction";
    recorder.ReadNow(kT0);
    machine.Put({100, "nightly-backup", 500, "backup.service"});
    recorder.ReadNow(kT0 + seconds(1));
    auto account = std::make_shared<StandInAccount>();
    recorder.SetAccount(account);

    // No answer: the recorder's reading, from /proc.
    OtherWriters others = recorder.Around(kT0 - milliseconds(300), kT0 + milliseconds(1300));
    EXPECT_EQ(others.source, WritersSource::Proc);
    ASSERT_EQ(others.writers.size(), 1u);
    EXPECT_EQ(others.writers[0].writeBytes, 500u);

    OtherWriters counted;
    // Pid 100 comes with no unit and must get backup.service from the recorder's reading; pid 4242
    // was never read, so its unit stays empty. The notRead of 5 is expected to come back as 0.
    counted.writers = {{100, "nightly-backup", "", 96u << 20U, 0.9}, {4242, "dd", "", 1u << 20U, 0.01}};
    counted.notRead = 5;
    account->answer = counted;
    const auto from = kT0 - milliseconds(300), to = kT0 + milliseconds(1300);
    // The account must be asked the exact window given to Around, not one narrowed to the
    // readings.
    others = recorder.Around(from, to);
    ASSERT_TRUE(account->asked);
    EXPECT_EQ(account->asked->first, from);
    EXPECT_EQ(account->asked->second, to);
    EXPECT_EQ(others.source, WritersSource::Kernel);
    EXPECT_EQ(others.from, from);
    EXPECT_EQ(others.to, to);
    ASSERT_EQ(others.writers.size(), 2u);
    EXPECT_EQ(others.writers[0].writeBytes, 96u << 20U);
    EXPECT_EQ(others.writers[0].unit, "backup.service");
    EXPECT_EQ(others.writers[1].unit, "");
    EXPECT_EQ(others.notRead, 0);
    // The stuck list comes from the recorder's own readings even when the account names the
    // writers.
    ASSERT_EQ(others.stuck.size(), 1u);
    EXPECT_EQ(others.stuck[0].wchan, "jbd2_journal_commit_transaction");
}

TEST(WriterRecorder, ListsTheThreadsStuckInTheWindowWithWhereTheySleepButNotOurs) {
    MadeUpMachine machine;
    WriterRecorder recorder(machine.Roots(), kSelf);
    // At second 0 the journal thread sleeps in S, so the first reading sees nothing stuck.
    machine.Put({9, "jbd2/loop0-8", 0, "", 'S', 1, true});
    recorder.ReadNow(kT0);
    machine.Put({9, "jbd2/loop0-8", 0, "", 'D', 1, true});
    fs::path wchan = machine.proc() / "9/wchan";
    std::ofstream(wchan) << "jbd2_journal_commit_transaction";
    // postgres has three threads; only its task 302 is put in D.
    machine.Put({300, "postgres", 10, "postgresql.service", 'S', 100, false, 3});
    machine.PutStuckThread(300, 302, "walwriter", "folio_wait_bit_common");
    // Our own process and its thread in D must not be listed.
    machine.Put({kSelf, "zarvel", 0, "", 'D', 1, false, 2});
    machine.PutStuckThread(kSelf, kSelf + 1, "zarvel", "ext4_sync_file");
    recorder.ReadNow(kT0 + seconds(3));
    // Two readings both see the same stuck threads, and the window 2..4 holds both.
    recorder.ReadNow(kT0 + seconds(4));  // stuck in two readings, listed once

    const OtherWriters others = recorder.Between(kT0 + seconds(2), kT0 + seconds(4));
    std::vector<std::pair<long long, std::string>> stuck;
    for (const StuckThread& thread : others.stuck)
        stuck.emplace_back(thread.pid, thread.command + " " + thread.wchan);
    const std::vector<std::pair<long long, std::string>> expected{
        {9, "jbd2/loop0-8 jbd2_journal_commit_transaction"}, {302, "walwriter folio_wait_bit_common"}};
    // Sorted, so the check does not depend on the order the recorder lists them in.
    std::sort(stuck.begin(), stuck.end());
    EXPECT_EQ(stuck, expected);
    // The reading before the window saw none stuck, and is not listed.
    EXPECT_TRUE(recorder.Between(kT0, kT0 + seconds(1)).stuck.empty());
}

// Each case builds a cgroup tree in one format, v2 or v1, and expects the same answer.
TEST(WriterRecorder, NamesTheCgroupsWhenProcessesThatWroteCouldNotBeRead) {
    struct CgroupCase {
        const char* what;
        bool v2;
    } cases[] = {{"v2 io.stat of the leaves", true}, {"v1 blkio.throttle.io_service_bytes", false}};
    for (const CgroupCase& c : cases) {
        MadeUpMachine machine;
        auto put = [&](const std::string& path, unsigned long long bytes) {
            if (c.v2) {
                machine.PutCgroupV2(path, bytes);
            } else {
                // The v1 file has Read, Write and Total lines for 7:0, a Write for 8:0 and a bare
                // Total; only 7:0's Write line should count.
                Write(machine.CgroupTop() / "blkio" / path / "blkio.throttle.io_service_bytes",
                      "7:0 Read 10\n7:0 Write " + std::to_string(bytes) +
                          "\n7:0 Total 0\n8:0 Write 77777\nTotal 0\n");
            }
        };
        // Under v1 our own cgroup is found from the blkio line, so our file names one; the v2 case
        // keeps the constructor's unified line.
        if (!c.v2)
            Write(machine.proc() / std::to_string(kSelf) / "cgroup",
                  "4:blkio:/user.slice/zarvel-run.scope\n0::/\n");
        // A process whose io cannot be read, so the processes alone cannot account for the bytes
        // and the cgroups are used instead.
        machine.Put({100, "someone", 0});
        machine.MakeUnreadable(100);
        put("system.slice/backup.service", 1000);
        put("user.slice/zarvel-run.scope", 1000);  // our own: never another's
        put("system.slice/cron.service", 500);
        WriterRecorder recorder(machine.Roots(), kSelf);
        // Picks loop0, whose dev file maps it to 7:0, the device the counters are read for.
        recorder.SetDisks({"loop0"});
        recorder.ReadNow(kT0);
        // Over the window backup.service grows by 480000 and cron.service by 20000, and our own
        // scope by far more, which must not count.
        put("system.slice/backup.service", 481000);
        put("user.slice/zarvel-run.scope", 900000000);
        put("system.slice/cron.service", 20500);
        recorder.ReadNow(kT0 + seconds(1));
        const OtherWriters others = recorder.Between(kT0, kT0 + seconds(1));
        EXPECT_EQ(others.source, WritersSource::Cgroup) << c.what;
        ASSERT_EQ(others.writers.size(), 2u) << c.what;
        EXPECT_EQ(others.writers[0].unit, "backup.service") << c.what;
        // A cgroup writer has no single process, so its pid is 0.
        EXPECT_EQ(others.writers[0].pid, 0) << c.what;
        EXPECT_EQ(others.writers[0].writeBytes, 480000u) << c.what;
        EXPECT_EQ(others.writers[1].unit, "cron.service") << c.what;
        EXPECT_EQ(others.notRead, 1) << c.what;
    }
}

// Proc bytes (4096) match the cgroup's 4096, so nothing is missing and the source stays Proc with
// the real pid.
TEST(WriterRecorder, KeepsToProcessesWhenTheyReadAllThatWasWritten) {
    MadeUpMachine machine;
    machine.Put({100, "nightly-backup", 0});
    machine.PutCgroupV2("system.slice/backup.service", 0);
    WriterRecorder recorder(machine.Roots(), kSelf);
    recorder.SetDisks({"loop0"});
    recorder.ReadNow(kT0);
    machine.Put({100, "nightly-backup", 4096});
    machine.PutCgroupV2("system.slice/backup.service", 4096);
    recorder.ReadNow(kT0 + seconds(1));
    const OtherWriters others = recorder.Between(kT0, kT0 + seconds(1));
    EXPECT_EQ(others.source, WritersSource::Proc);
    ASSERT_EQ(others.writers.size(), 1u);
    EXPECT_EQ(others.writers[0].pid, 100);
}

TEST(WriterRecorder, KeepsThirtySecondsInARingThatDoesNotGrowWithTheRun) {
    MadeUpMachine machine;
    WriterRecorder recorder(machine.Roots(), kSelf);
    std::size_t bytesAtTwoWindows = 0;
    // Ten readings a second for 100 s, with writers that come and go:
    // each reading a new pid, so that names left behind would pile up.
    for (int i = 0; i < 1000; ++i) {
        // Each short-lived pid ends three readings after it appeared, so without pruning, names of
        // ended pids would keep piling up.
        if (i >= 3) machine.End(1000 + i - 3);
        machine.Put({1000 + i, "short-lived", 4096});
        machine.Put({100, "steady", 4096ULL * static_cast<unsigned long long>(i + 1)});
        recorder.ReadNow(kT0 + std::chrono::milliseconds(100 * i));
        // At reading 600, 60 s in, twice the 30 s kept; later growth beyond 10 % of this size
        // fails the test.
        if (i == 600) bytesAtTwoWindows = recorder.RingBytes();
    }
    // The ring spans 30 s at 100 ms a step: 300 steps, and 301 readings counting both ends.
    EXPECT_EQ(recorder.Readings(), 301u);  // 30 s at ten a second, both ends in
    EXPECT_LE(recorder.RingBytes(), bytesAtTwoWindows + bytesAtTwoWindows / 10);
    // The window's oldest reading: the steady writer's bytes since.
    const SystemTime last = kT0 + std::chrono::milliseconds(100 * 999);
    // The asked window begins before the oldest kept reading (i = 699). The steady writer gives
    // 4096 * (1000 - 700) = 300 * 4096.
    const OtherWriters others = recorder.Between(last - seconds(60), last);
    ASSERT_FALSE(others.writers.empty());
    EXPECT_EQ(others.writers[0].command, "steady");
    EXPECT_EQ(others.writers[0].writeBytes, 300u * 4096u);
}

TEST(WriterRecorder, ItsThreadReadsAtOnceAndIsJoinedAtStop) {
    MadeUpMachine machine;
    machine.Put({100, "nightly-backup", 10});
    WriterRecorder recorder(machine.Roots(), kSelf);
    // Passed to Start as a pointer, so it must outlive the running thread.
    FileInProgress inProgress;
    recorder.Start(&inProgress);
    EXPECT_TRUE(recorder.Running());
    // Its first reading, looked for until it is there (the bound only ends a failing test).
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (recorder.Readings() == 0 && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
    recorder.Stop();
    EXPECT_FALSE(recorder.Running());
    EXPECT_EQ(recorder.Readings(), 1u);      // the next is a tenth of a second on at least
    // Only pid 100 is counted; our own pid's folder exists but is skipped.
    EXPECT_EQ(recorder.ProcessesSeen(), 1);  // ours is not looked at
    // Started again, it forgets what it read.
    recorder.Start(&inProgress);
    recorder.Stop();
    // Start clears what was read before; by Stop at most the one new reading may be there.
    EXPECT_LE(recorder.Readings(), 1u);
}

TEST(WriterRecorder, AskedWithNoReadingItNamesNoOne) {
    MadeUpMachine machine;
    WriterRecorder recorder(machine.Roots(), kSelf);
    // No ReadNow was ever called; the answer is empty but still carries the asked bounds.
    const OtherWriters others = recorder.Between(kT0, kT0 + seconds(1));
    EXPECT_TRUE(others.writers.empty());
    EXPECT_EQ(others.from, kT0);
    EXPECT_EQ(others.to, kT0 + seconds(1));
}

TEST(ProcessFiles, AreParsedAsTheKernelWritesThem) {
    // Every field present; write_bytes, wchar and syscw are each parsed as numbers.
    const std::optional<ProcessIo> io = ParseProcessIo(IoText(8192, 10000, 12));
    ASSERT_TRUE(io);
    EXPECT_EQ(io->writeBytes, 8192u);
    EXPECT_EQ(io->wchar, 10000u);
    EXPECT_EQ(io->syscw, 12u);
    // Without write_bytes the io text is rejected as a whole.
    EXPECT_FALSE(ParseProcessIo("rchar: 1\nwchar: 2\n"));
    // Pages dirtied and truncated away before their write-back were written by no one.
    EXPECT_EQ(ParseProcessIo(IoText(8192, 10000, 12, 4096))->writeBytes, 4096u);
    EXPECT_EQ(ParseProcessIo(IoText(4096, 10000, 12, 8192))->writeBytes, 0u);

    // A command may hold blanks and parentheses: the last ')' ends it.
    const std::optional<ProcessStat> stat =
        ParseProcessStat(StatLine(42, "a (b) c)", 'D', 7, 123456789, true));
    ASSERT_TRUE(stat);
    EXPECT_EQ(stat->command, "a (b) c)");
    EXPECT_EQ(stat->state, 'D');
    EXPECT_EQ(stat->threads, 7);
    EXPECT_EQ(stat->startTicks, 123456789u);
    EXPECT_TRUE(stat->KernelThread());
    // A missing closing parenthesis, and a line with too few fields after the state, are both
    // rejected.
    EXPECT_FALSE(ParseProcessStat("42 (cut"));
    EXPECT_FALSE(ParseProcessStat("42 (short) S 1 2"));
}

TEST(ProcessFiles, NameTheUnitOfACgroup) {
    // The unit is the deepest path part that ends in a unit suffix: session-3.scope inside
    // user-1000.slice, docker-ab12.scope above "inner". The root gives "" and the v1 systemd name
    // line is used.
    const struct {
        const char* text;
        const char* unit;
    } cases[] = {
        {"0::/system.slice/backup.service\n", "backup.service"},
        {"0::/user.slice/user-1000.slice/session-3.scope\n", "session-3.scope"},
        {"0::/system.slice/docker-ab12.scope/inner\n", "docker-ab12.scope"},
        {"0::/user.slice/user-1000.slice\n", "user-1000.slice"},
        {"0::/\n", ""},
        {"12:blkio:/\n1:name=systemd:/system.slice/cron.service\n0::/\n", "cron.service"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(UnitOfCgroup(c.text), c.unit) << c.text;
    // A v1 controller name picks the line whose controller list holds it; an empty name picks the
    // unified 0:: line, and "" comes back where that line is absent.
    EXPECT_EQ(CgroupPathOf("5:cpu,cpuacct:/a\n4:blkio:/b/c\n0::/d\n", "blkio"), "/b/c");
    EXPECT_EQ(CgroupPathOf("5:cpu,cpuacct:/a\n4:blkio:/b/c\n0::/d\n", ""), "/d");
    EXPECT_EQ(CgroupPathOf("4:blkio:/b\n", ""), "");
}

TEST(CgroupCounters, GiveTheBytesWrittenToTheFoldersDisk) {
    // Each text is given to both parsers; each one reads only its own format and gives 0 for the
    // other's, for a missing device, and for empty text.
    const struct {
        const char* text;
        const char* device;
        unsigned long long v2, v1;
    } cases[] = {
        {"7:0 rbytes=1 wbytes=4096 rios=1 wios=1 dbytes=0 dios=0\n", "7:0", 4096, 0},
        {"7:01 rbytes=1 wbytes=4096 rios=1\n7:0 rbytes=0 wbytes=8 rios=0\n", "7:0", 8, 0},
        {"8:0 rbytes=1 wbytes=4096\n", "7:0", 0, 0},
        {"7:0 Read 5\n7:0 Write 12288\n7:0 Sync 0\n7:0 Total 12293\nTotal 12293\n", "7:0", 0, 12288},
        {"7:10 Write 1\n7:0 Write 3\n", "7:0", 0, 3},
        {"", "7:0", 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseIoStatWrites(c.text, c.device), c.v2) << c.text;
        EXPECT_EQ(ParseServiceBytesWrites(c.text, c.device), c.v1) << c.text;
    }
}

}  // namespace
}  // namespace zarvel
