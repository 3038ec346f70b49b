#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/system_error_text.h"
#include "engine/files/folder_lock.h"
#include "engine/files/test_files.h"
#include "engine/run/run_errors.h"
#include "engine/run/run_session.h"
#include "fake_run_window.h"
#include "planted_files.h"
#include "temp_dir.h"

// The close's clean-up in hostile situations: something else than a file of
// ours at one of our names, and a folder or a lock that changes while a run
// goes. Each compares the whole folder before and after, and the folders
// beside it.
namespace zarvel {
namespace {

namespace fs = std::filesystem;

struct RunResult {
    std::vector<std::string> errors;
    long long cycles = 0;
};

// A run of three cycles that keeps its files, in `folder`, and the close after it.
RunResult RunThreeCyclesAndClose(const fs::path& folder) {
    FakeRunWindow window;
    window.deleteTicked = false;
    WindowRun run(window, folder);
    window.run = &run;
    window.script = [&](PumpPoint at) {
        if (at.cycle == 3 && at.pump == 4) run.StopAndStore();
    };
    HangGuard guard;
    run.StartRun();
    EXPECT_EQ(run.Unload(), std::nullopt);
    return {window.errors, window.Cycles()};
}

// A name the run reaches: its open refuses the thing, the run ends with the
// message, and the close removes tmp1.raw and nothing else.
class SomethingElseAtATestFileTheRunReaches : public PlantedTest {
protected:
    SomethingElseAtATestFileTheRunReaches() : PlantedTest("tmp2.raw") {}
};

TEST_P(SomethingElseAtATestFileTheRunReaches, IsLeftAsItWasByTheRunAndTheClose) {
    const PlantCase& plantCase = std::get<0>(GetParam());
    RunResult result = RunThreeCyclesAndClose(folder.path());
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_EQ(result.errors.front(), "Could not use the test file " + at.string() + ": it " +
                                         plantCase.refusal + "; it was left as it is.");
    EXPECT_EQ(result.cycles, 1);
    ExpectLeftAsItWasBesidesTheFoldersListing();
}

// A name no run of this program reached, as left by someone else: only the
// close sees it.
class SomethingElseAtATestFileOfNoRun : public PlantedTest {
protected:
    SomethingElseAtATestFileOfNoRun() : PlantedTest("tmp99999999.raw") {}
};

TEST_P(SomethingElseAtATestFileOfNoRun, IsLeftAsItWasByTheClose) {
    RunResult result = RunThreeCyclesAndClose(folder.path());
    EXPECT_TRUE(result.errors.empty());
    EXPECT_EQ(result.cycles, 3);
    ExpectLeftAsItWasBesidesTheFoldersListing();
}

// The untimed file before the first cycle: the run goes on without it, and
// the close, which removes one that a killed Zarvel left, leaves this one.
class SomethingElseAtTheWarmUpFile : public PlantedTest {
protected:
    SomethingElseAtTheWarmUpFile() : PlantedTest(std::string(kWarmUpFileName)) {}
};

TEST_P(SomethingElseAtTheWarmUpFile, IsLeftAsItWasByTheRunAndTheClose) {
    RunResult result = RunThreeCyclesAndClose(folder.path());
    EXPECT_TRUE(result.errors.empty());
    EXPECT_EQ(result.cycles, 3);
    ExpectLeftAsItWasBesidesTheFoldersListing();
}

const auto kAtOurNames = ::testing::Combine(::testing::ValuesIn(kPlantCases),
                                            ::testing::Values(FolderKind::kPlain, FolderKind::kShared));
INSTANTIATE_TEST_SUITE_P(Planted, SomethingElseAtATestFileTheRunReaches, kAtOurNames, PlantedName);
INSTANTIATE_TEST_SUITE_P(Planted, SomethingElseAtATestFileOfNoRun, kAtOurNames, PlantedName);
INSTANTIATE_TEST_SUITE_P(Planted, SomethingElseAtTheWarmUpFile, kAtOurNames, PlantedName);

// A leftover of our own at each of our names goes, whoever's folder it is in.
TEST(CleanUp, RemovesLeftoversOfOursInAPlainAndASharedFolder) {
    for (mode_t mode : {0700, 01777}) {
        TempDir dir;
        ASSERT_EQ(::chmod(dir.path().c_str(), mode), 0);
        for (const char* name : {"tmp1.raw", "tmp12345.raw", ".zarvel-warm-up.raw"})
            WriteFile(dir / name, "a");
        WriteFile(dir / kNotes, "the user's notes\n");
        FakeRunWindow window;
        WindowRun run(window, dir.path());
        EXPECT_EQ(run.Unload(), std::nullopt);
        EXPECT_TRUE(StateOf(dir / kNotes).exists);
        for (const char* name : {"tmp1.raw", "tmp12345.raw", ".zarvel-warm-up.raw"}) {
            EXPECT_FALSE(StateOf(dir / name).exists) << name << " in mode " << std::oct << mode;
        }
    }
}

// Where things stand while a run goes: the test folder in `top`, and another
// folder of the user's elsewhere, with a test file's name of its own, that
// nothing of the run may touch.
struct Scene {
    fs::path top;
    fs::path test;   // the test folder's path, as the run was given it
    fs::path other;  // holds tmp99999999.raw and notes of its own
};

// What happens to the test folder or its lock at the second cycle's second
// pump, after tmp2.raw is written and before it is deleted.
struct ChangeCase {
    const char* name;
    LockMethod method;
    bool deleteTicked;
    void (*change)(const Scene& scene);
    // Where the run's folder is after the change, in `top`; nullptr when it was removed.
    const char* heldAt;
    // The run's message, "%" for the test folder's path; nullptr when the run
    // goes on, and a second Zarvel's Start on the folder is refused.
    const char* message;
};

void PrintTo(const ChangeCase& c, std::ostream* out) { *out << c.name; }

void SwapForALinkToTheOtherFolder(const Scene& scene) {
    fs::create_symlink(scene.other, scene.top / "swap");
    ASSERT_TRUE(ExchangeNames(scene.test, scene.top / "swap"));
}
void Rename(const Scene& scene) { fs::rename(scene.test, scene.top / "moved"); }
void ReplaceByAnotherFolder(const Scene& scene) {
    fs::rename(scene.test, scene.top / "old");
    fs::create_directory(scene.test);
    WriteFile(scene.test / "tmp1.raw", "a file of ours in the new folder, not the run's\n");
    WriteFile(scene.test / "tmp3.raw", "another\n");
}
void ReplaceByAFile(const Scene& scene) {
    fs::rename(scene.test, scene.top / "old");
    WriteFile(scene.test, "a file where the folder was\n");
}
void Remove(const Scene& scene) { fs::remove_all(scene.test); }
void RemoveTheLockFile(const Scene& scene) { fs::remove(scene.test / std::string(kLockFileName)); }
void ReplaceTheLockFile(const Scene& scene) {
    fs::remove(scene.test / std::string(kLockFileName));
    WriteFile(scene.test / std::string(kLockFileName), "");
}
void PlantALinkAtTheLockFile(const Scene& scene) {
    fs::remove(scene.test / std::string(kLockFileName));
    fs::create_symlink(scene.other / kNotes, scene.test / std::string(kLockFileName));
}

const char* const kReplacedByALink =
    "The test folder % was replaced by a link during the run; the run has ended.";
const char* const kMoved = "The test folder % was moved or renamed during the run; the run has ended.";

const ChangeCase kChangeCases[] = {
    {"FolderSwappedForALink", LockMethod::kFolder, false, SwapForALinkToTheOtherFolder, "swap",
     kReplacedByALink},
    {"FolderSwappedForALinkOnTheLockFile", LockMethod::kLockFile, true, SwapForALinkToTheOtherFolder, "swap",
     kReplacedByALink},
    {"FolderRenamed", LockMethod::kFolder, false, Rename, "moved", kMoved},
    {"FolderRenamedOnTheLockFile", LockMethod::kLockFile, true, Rename, "moved", kMoved},
    {"FolderReplacedByAnother", LockMethod::kFolder, false, ReplaceByAnotherFolder, "old",
     "The test folder % was replaced by another folder during the run; the run has ended."},
    {"FolderReplacedByAFile", LockMethod::kFolder, false, ReplaceByAFile, "old",
     "The test folder % was replaced by something that is not a folder during the run; the run has ended."},
    {"FolderRemoved", LockMethod::kFolder, true, Remove, nullptr,
     "The test folder % was removed during the run; the run has ended."},
    {"FolderRemovedOnTheLockFile", LockMethod::kLockFile, false, Remove, nullptr,
     "The test folder % was removed during the run; the run has ended."},
    {"LockFileRemoved", LockMethod::kLockFile, false, RemoveTheLockFile, "test", nullptr},
    {"LockFileReplaced", LockMethod::kLockFile, false, ReplaceTheLockFile, "test", nullptr},
    {"LinkPlantedAtTheLockFile", LockMethod::kFolder, false, PlantALinkAtTheLockFile, "test", nullptr},
    {"LinkPlantedAtTheLockFileOnTheLockFile", LockMethod::kLockFile, false, PlantALinkAtTheLockFile, "test",
     "Could not use the lock file %/.zarvel.lock: it is a link; it was left as it is."},
};

std::string WithPath(std::string text, const fs::path& path) {
    text.replace(text.find('%'), 1, path.string());
    return text;
}

class AChangeMidRun : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(AChangeMidRun, EndsTheRunOrIsMetAndTheCloseCleansOnlyTheRunsFolder) {
    const ChangeCase& c = GetParam();
    TempDir top;
    TempDir other;
    const Scene scene{top.path(), top / "test", other.path()};
    fs::create_directory(scene.test);
    WriteFile(scene.test / kNotes, "the user's notes\n");
    WriteFile(scene.other / "tmp99999999.raw", "the other folder's own\n");
    WriteFile(scene.other / kNotes, "notes elsewhere\n");
    const auto otherBefore = TreeState(scene.other);
    const int descriptors = OpenDescriptors();

    std::map<std::string, PathState> afterChange;
    std::vector<std::string> secondErrors;
    long long secondCycles = -1;
    {
        FakeRunWindow window;
        window.deleteTicked = c.deleteTicked;
        WindowRun run(window, scene.test);
        window.run = &run;
        run.SetLockMethod(c.method);
        window.script = [&](PumpPoint at) {
            if (at.cycle == 2 && at.pump == 2) {
                c.change(scene);
                afterChange = TreeState(scene.top);
            }
            if (at.cycle == 3 && at.pump == 2) {
                // A second Zarvel, started on the same folder while the run goes.
                FakeRunWindow secondWindow;
                WindowRun second(secondWindow, scene.test);
                secondWindow.run = &second;
                second.SetLockMethod(c.method);
                second.StartRun();
                secondErrors = secondWindow.errors;
                secondCycles = secondWindow.Cycles();
                if (second.InProgress()) second.StopAndStore();
            }
            if (at.cycle == 4 && at.pump == 4) run.StopAndStore();
        };
        {
            HangGuard guard;
            run.StartRun();
        }
        if (c.message) {
            EXPECT_EQ(window.errors, std::vector<std::string>{WithPath(c.message, scene.test)});
            EXPECT_EQ(window.Cycles(), 2);  // the change was seen before the next file
        } else {
            EXPECT_TRUE(window.errors.empty()) << window.errors.front();
            EXPECT_EQ(window.Cycles(), 4);
            EXPECT_EQ(secondErrors,
                      std::vector<std::string>{"Another Zarvel is testing the folder " + scene.test.string() +
                                               ". Start again when it has stopped."});
            EXPECT_EQ(secondCycles, 0);
        }
        EXPECT_EQ(TreeState(scene.other), otherBefore);  // nothing went through a link
        HangGuard guard;
        EXPECT_EQ(run.Unload(), std::nullopt);
    }
    EXPECT_EQ(OpenDescriptors(), descriptors);
    EXPECT_EQ(TreeState(scene.other), otherBefore);

    // Everything stands as the change left it, less the run's own files in
    // the folder it held, wherever that folder is now.
    std::map<std::string, PathState> expected = afterChange;
    std::map<std::string, PathState> now = TreeState(scene.top);
    if (c.heldAt) {
        const fs::path held = scene.top / c.heldAt;
        for (auto entry = expected.begin(); entry != expected.end();) {
            const fs::path path(entry->first);
            const std::string name = path.filename();
            const bool runs = path.parent_path() == held && S_ISREG(entry->second.mode) &&
                              (IsTestFileName(name) || name == kLockFileName);
            entry = runs ? expected.erase(entry) : std::next(entry);
        }
        expected = WithoutFolderListing(expected, held);
        now = WithoutFolderListing(now, held);
        EXPECT_EQ(ReadFile(held / kNotes), "the user's notes\n");
    }
    EXPECT_EQ(now, expected);
}

INSTANTIATE_TEST_SUITE_P(Changes, AChangeMidRun, ::testing::ValuesIn(kChangeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One of our files that cannot be removed while this lives: for a normal user
// its folder made read-only; for root, who may remove anything from such a
// folder, the file made immutable (chattr +i), where the file system can.
class Unremovable {
public:
    explicit Unremovable(const fs::path& file) : file_(file) {
        if (::geteuid() != 0) {
            folder_ = file.parent_path();
            if (::chmod(folder_.c_str(), 0555) != 0) why = "the folder could not be made read-only";
            code = EACCES;
            return;
        }
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        int flags = 0;
        if (fd < 0 || ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
            why = "this file system keeps no file flags";
        } else {
            flags |= FS_IMMUTABLE_FL;
            if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) {
                why = std::string("a file cannot be made immutable here: ") + std::strerror(errno);
            } else {
                immutable_ = true;
            }
        }
        if (fd >= 0) ::close(fd);
        code = EPERM;
    }
    ~Unremovable() {
        if (!folder_.empty()) ::chmod(folder_.c_str(), 0700);
        if (!immutable_) return;
        const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
        int flags = 0;
        if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~FS_IMMUTABLE_FL;
            (void)::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        if (fd >= 0) ::close(fd);
    }
    Unremovable(const Unremovable&) = delete;
    Unremovable& operator=(const Unremovable&) = delete;

    std::string why;  // empty when the file cannot be removed now
    int code = 0;     // the errno its removal then meets

private:
    fs::path file_;
    fs::path folder_;
    bool immutable_ = false;
};

TEST(TheClose, CountsAndNamesTheFilesOfOursItCouldNotRemove) {
    TempDir dir;
    FakeRunWindow window;
    window.deleteTicked = false;
    WindowRun run(window, dir.path());
    window.run = &run;
    window.script = [&](PumpPoint at) {
        if (at.cycle == 3 && at.pump == 4) run.StopAndStore();
    };
    HangGuard guard;
    run.StartRun();
    ASSERT_TRUE(window.errors.empty());
    ASSERT_EQ(Names(dir.path()), (std::set<std::string>{"tmp1.raw", "tmp2.raw", "tmp3.raw"}));
    {
        Unremovable stuck(dir / "tmp2.raw");
        if (!stuck.why.empty()) GTEST_SKIP() << stuck.why;
        EXPECT_EQ(run.Unload(), std::nullopt);  // the log had nothing to lose
        const CleanUpReport& report = run.LastCleanUp();
        if (::geteuid() != 0) {
            // A read-only folder keeps every file in it.
            EXPECT_EQ(report.removed, 0);
            EXPECT_EQ(report.left, 3);
        } else {
            EXPECT_EQ(report.removed, 2);
            EXPECT_EQ(report.left, 1);
        }
        EXPECT_EQ(report.folder, dir.path());
        EXPECT_EQ(report.errorNumber, stuck.code);
        const std::string files =
            report.left == 1 ? "1 test file" : std::to_string(report.left) + " test files";
        EXPECT_EQ(CleanUpMessage(report), files + " could not be removed from " + dir.path().string() + ": " +
                                              SystemErrorText(stuck.code) + ".");
    }
    // Once it can go, the next close takes it and reports nothing left.
    EXPECT_EQ(run.Unload(), std::nullopt);
    EXPECT_EQ(run.LastCleanUp().left, 0);
    EXPECT_EQ(CleanUpMessage(run.LastCleanUp()), "");
    EXPECT_TRUE(Names(dir.path()).empty());
}

TEST(TheClose, ReportsNothingLeftWhenEveryFileWent) {
    TempDir dir;
    RunResult result = RunThreeCyclesAndClose(dir.path());
    EXPECT_TRUE(result.errors.empty());
    EXPECT_TRUE(Names(dir.path()).empty());
    TestFolders folders(dir.path());
    const CleanUpReport none = folders.CleanUp();
    EXPECT_EQ(none.removed, 0);
    EXPECT_EQ(none.left, 0);
    EXPECT_EQ(none.errorNumber, 0);
    EXPECT_TRUE(none.folder.empty());
}

// A long clean-up: our files are counted first, in every folder, the watch
// sees the progress every 256 files, and a stop leaves the rest, counted by
// folder. Another name and another kind of thing stay whatever happens.
TEST(CleanUp, ShowsItsProgressAndAStopLeavesTheRestCountedByFolder) {
    struct Case {
        const char* what;
        long long inUsed;    // our files in the folder a run wrote in
        long long inChosen;  // and in a folder only chosen
        long long stopAt;    // the watch stops once this many are done; 0 never
        std::vector<long long> seen;
        long long leftUsed;
        long long leftChosen;
        std::string message;
    };
    const Case cases[] = {
        {"no stop", 600, 0, 0, {0, 256, 512}, 0, 0, ""},
        {"a stop in the only folder",
         1000,
         0,
         512,
         {0, 256, 512},
         488,
         0,
         "The removal of the test files was stopped: 488 test files of ours left, 488 in USED."},
        {"a stop before the first file",
         10,
         0,
         -1,
         {0},
         10,
         0,
         "The removal of the test files was stopped: 10 test files of ours left, 10 in USED."},
        {"a stop that leaves the second folder whole",
         300,
         200,
         256,
         {0, 256},
         44,
         200,
         "The removal of the test files was stopped: 244 test files of ours left, 44 in USED and 200 in "
         "CHOSEN."},
        {"nothing of ours: no watch", 0, 0, -1, {}, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path used = dir / "used";
        const fs::path chosen = dir / "chosen";
        fs::create_directory(used);
        fs::create_directory(chosen);
        for (long long n = 1; n <= c.inUsed; ++n) WriteFile(used / TestFileName(n), "");
        for (long long n = 1; n <= c.inChosen; ++n) WriteFile(chosen / TestFileName(n), "a");
        WriteFile(used / "tmp01.raw", "not ours by its name");
        fs::create_directory(used / "tmp99999.raw");
        TestFolders folders(used);
        const TestFolder* opened = nullptr;
        ASSERT_EQ(folders.OpenCurrent(opened), std::nullopt);
        folders.Choose(chosen);

        std::vector<long long> seen;
        const CleanUpReport report = folders.CleanUp([&](const CleanUpProgress& progress) {
            EXPECT_EQ(progress.total, c.inUsed + c.inChosen);
            std::vector<FolderFiles> expected;
            if (c.inUsed > 0) expected.push_back({used, c.inUsed});
            if (c.inChosen > 0) expected.push_back({chosen, c.inChosen});
            EXPECT_EQ(progress.folders.size(), expected.size());
            for (std::size_t i = 0; i < std::min(expected.size(), progress.folders.size()); ++i) {
                EXPECT_EQ(progress.folders[i].folder, expected[i].folder);
                EXPECT_EQ(progress.folders[i].files, expected[i].files);
            }
            seen.push_back(progress.done);
            return c.stopAt == 0 || progress.done < c.stopAt;
        });
        EXPECT_EQ(seen, c.seen);
        const long long left = c.leftUsed + c.leftChosen;
        EXPECT_EQ(report.removed, c.inUsed + c.inChosen - left);
        EXPECT_EQ(report.left, left);
        EXPECT_EQ(report.stoppedLeft, left);
        EXPECT_EQ(report.stopped, left > 0);
        EXPECT_EQ(report.errorNumber, 0);
        std::string message = c.message;
        for (auto [name, path] : {std::pair<std::string, fs::path>{"USED", used}, {"CHOSEN", chosen}}) {
            if (auto at = message.find(name); at != std::string::npos) message.replace(at, name.size(), path);
        }
        EXPECT_EQ(CleanUpMessage(report), message);
        // What is left is ours, as counted; the others stay.
        EXPECT_EQ(static_cast<long long>(Names(used).size()), c.leftUsed + 2);
        EXPECT_EQ(static_cast<long long>(Names(chosen).size()), c.leftChosen);
        EXPECT_EQ(ReadFile(used / "tmp01.raw"), "not ours by its name");
        EXPECT_TRUE(fs::is_directory(used / "tmp99999.raw"));
        // The locks went with the clean-up.
        EXPECT_FALSE(fs::exists(used / ".zarvel.lock"));
        // A second clean-up finds the rest.
        EXPECT_EQ(folders.CleanUp().removed, left);
    }
}

TEST(CleanUpMessage, SaysAStopAndAFailureTogether) {
    CleanUpReport report;
    report.removed = 5;
    report.left = 12;
    report.folder = "/x";
    report.errorNumber = EPERM;
    report.stopped = true;
    report.stoppedLeft = 10;
    report.stoppedIn = {{"/x", 4}, {"/y", 5}, {"/z", 1}};
    EXPECT_EQ(
        CleanUpMessage(report),
        "The removal of the test files was stopped: 10 test files of ours left, 4 in /x, 5 in /y and 1 in "
        "/z. 2 test files could not be removed from /x: " +
            SystemErrorText(EPERM) + ".");
    report.left = report.stoppedLeft = 1;
    report.errorNumber = 0;
    report.stoppedIn = {{"/y", 1}};
    EXPECT_EQ(CleanUpMessage(report),
              "The removal of the test files was stopped: 1 test file of ours left, 1 in /y.");
}

}  // namespace
}  // namespace zarvel
