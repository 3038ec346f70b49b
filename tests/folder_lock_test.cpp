#include "engine/files/folder_lock.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "planted_files.h"
#include "temp_dir.h"

namespace zarvel {
namespace {

namespace fs = std::filesystem;

enum Outcome { kTaken = 0, kInUse = 1, kOtherError = 2 };

// What another process gets when it tries to take the lock of `directory`.
int TakeInAChild(const fs::path& directory, LockMethod method = LockMethod::kFolder) {
    pid_t child = ::fork();
    if (child == 0) {
        FolderLock lock(method);
        auto lockError = lock.Take(directory);
        ::_exit(!lockError ? kTaken : lockError->inUse ? kInUse : kOtherError);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

std::string InUseMessage(const fs::path& directory) {
    return "Another Zarvel is testing the folder " + directory.string() +
           ". Start again when it has stopped.";
}

bool OnFile(LockMethod method) { return method == LockMethod::kLockFile; }

// Each way of locking, in an ordinary folder and in one like /tmp: sticky and
// writable by all. The lock on the folder makes no file; the lock file is
// made at the first Take.
class FolderLockIn : public ::testing::TestWithParam<std::tuple<LockMethod, FolderKind>> {
protected:
    void SetUp() override {
        if (std::get<1>(GetParam()) == FolderKind::kShared) {
            ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
        }
    }

    FolderLock NewLock() const { return FolderLock(method); }
    int TakeInAChild(const fs::path& directory) const { return zarvel::TakeInAChild(directory, method); }

    const LockMethod method = std::get<0>(GetParam());
    TempDir dir;
    fs::path lockPath = dir / std::string(kLockFileName);
};

std::string LockName(const ::testing::TestParamInfo<std::tuple<LockMethod, FolderKind>>& info) {
    return std::string(OnFile(std::get<0>(info.param)) ? "LockFile" : "Folder") +
           (std::get<1>(info.param) == FolderKind::kShared ? "Shared" : "Plain");
}

TEST_P(FolderLockIn, IsHeldByOneAtATime) {
    FolderLock first = NewLock();
    ASSERT_EQ(first.Take(dir.path()), std::nullopt);
    EXPECT_TRUE(first.Held());
    PathState lockFile = StateOf(lockPath);
    EXPECT_EQ(lockFile.exists, OnFile(method));
    if (OnFile(method)) {
        EXPECT_TRUE(S_ISREG(lockFile.mode));
        EXPECT_EQ(lockFile.size, 0);
    }

    // flock locks belong to an open file description: a second lock in this
    // process is turned away just as one in another process is.
    FolderLock second = NewLock();
    auto lockError = second.Take(dir.path());
    ASSERT_TRUE(lockError);
    EXPECT_TRUE(lockError->inUse);
    EXPECT_EQ(lockError->directory, dir.path());
    EXPECT_EQ(lockError->Message(), InUseMessage(dir.path()));
    EXPECT_FALSE(second.Held());
    EXPECT_EQ(TakeInAChild(dir.path()), kInUse);

    first.Release();
    EXPECT_FALSE(first.Held());
    EXPECT_EQ(StateOf(lockPath), lockFile);  // kept without removeFile
    EXPECT_EQ(TakeInAChild(dir.path()), kTaken);

    ASSERT_EQ(second.Take(dir.path()), std::nullopt);
    EXPECT_EQ(TakeInAChild(dir.path()), kInUse);
    second.Release(true);
    EXPECT_FALSE(second.Held());
    EXPECT_FALSE(StateOf(lockPath).exists);
    EXPECT_EQ(TakeInAChild(dir.path()), kTaken);
}

TEST_P(FolderLockIn, GoesWithItsOwner) {
    const int descriptors = OpenDescriptors();
    {
        FolderLock scoped = NewLock();
        ASSERT_EQ(scoped.Take(dir.path()), std::nullopt);
        EXPECT_EQ(TakeInAChild(dir.path()), kInUse);
    }
    EXPECT_EQ(TakeInAChild(dir.path()), kTaken);
    EXPECT_EQ(OpenDescriptors(), descriptors);

    FolderLock moved = NewLock();
    ASSERT_EQ(moved.Take(dir.path()), std::nullopt);
    FolderLock holder(std::move(moved));
    EXPECT_TRUE(holder.Held());
    EXPECT_FALSE(moved.Held());
    moved.Release(true);  // the moved-from lock holds nothing to let go of
    EXPECT_EQ(StateOf(lockPath).exists, OnFile(method));
    EXPECT_EQ(TakeInAChild(dir.path()), kInUse);
    EXPECT_EQ(holder.Keep(), std::nullopt);  // the moved lock is still ours, file or folder

    FolderLock assigned;
    assigned = std::move(holder);
    EXPECT_TRUE(assigned.Held());
    EXPECT_FALSE(holder.Held());
    EXPECT_EQ(TakeInAChild(dir.path()), kInUse);
    assigned = FolderLock();
    EXPECT_FALSE(assigned.Held());
    EXPECT_EQ(TakeInAChild(dir.path()), kTaken);
    EXPECT_EQ(OpenDescriptors(), descriptors);
}

TEST_P(FolderLockIn, AKilledHolderBlocksNobody) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        FolderLock lock = NewLock();
        char taken = lock.Take(dir.path()) ? 'n' : 'y';
        [[maybe_unused]] auto sent = ::write(ready[1], &taken, 1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char taken = 0;
    {
        HangGuard guard;
        ASSERT_EQ(::read(ready[0], &taken, 1), 1);
    }
    ::close(ready[0]);
    EXPECT_EQ(taken, 'y');

    FolderLock lock = NewLock();
    auto lockError = lock.Take(dir.path());
    EXPECT_TRUE(lockError && lockError->inUse);

    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(StateOf(lockPath).exists, OnFile(method));  // a lock file is left behind, and no matter
    EXPECT_EQ(lock.Take(dir.path()), std::nullopt);
}

TEST_P(FolderLockIn, ALeftoverLockFileIsTakenAsItIs) {
    WriteFile(lockPath, "left by an older run");
    const PathState before = StateOf(lockPath);
    FolderLock lock = NewLock();
    ASSERT_EQ(lock.Take(dir.path()), std::nullopt);
    lock.Release();
    EXPECT_EQ(StateOf(lockPath), before);
}

// Whatever happens to the lock file's name while the lock is held, a second
// Take is turned away: the lock on the folder needs no name, and Keep makes
// and takes the lock file again. Where something else has taken the name,
// Keep says so and leaves it as it is.
struct NameCase {
    const char* name;
    void (*change)(const fs::path& lockPath, const fs::path& outside);
    const char* refusal;  // Keep's, on the lock file; nullptr when it takes the name again
};

const NameCase kNameCases[] = {
    {"Removed", [](const fs::path& lockPath, const fs::path&) { fs::remove(lockPath); }, nullptr},
    {"ReplacedByAnotherFile",
     [](const fs::path& lockPath, const fs::path&) {
         fs::remove(lockPath);
         WriteFile(lockPath, "");
     },
     nullptr},
    {"RenamedAway",
     [](const fs::path& lockPath, const fs::path& outside) { fs::rename(lockPath, outside / "old.lock"); },
     nullptr},
    {"ReplacedByALink",
     [](const fs::path& lockPath, const fs::path& outside) {
         fs::remove(lockPath);
         fs::create_symlink(outside / kNotes, lockPath);
     },
     "is a link"},
    {"ReplacedByAPipe",
     [](const fs::path& lockPath, const fs::path&) {
         fs::remove(lockPath);
         ::mkfifo(lockPath.c_str(), 0666);
     },
     "is not a regular file"},
};

TEST_P(FolderLockIn, AChangedLockFileNameLetsNoSecondHolderIn) {
    for (const NameCase& c : kNameCases) {
        TempDir outside;
        WriteFile(outside / kNotes, "the user's notes\n");
        FolderLock lock = NewLock();
        ASSERT_EQ(lock.Take(dir.path()), std::nullopt) << c.name;
        if (!OnFile(method)) WriteFile(lockPath, "left by an older Zarvel");
        c.change(lockPath, outside.path());
        const PathState changed = StateOf(lockPath);

        std::optional<LockError> kept = lock.Keep();
        if (OnFile(method) && c.refusal) {
            ASSERT_TRUE(kept) << c.name;
            EXPECT_FALSE(kept->inUse) << c.name;
            EXPECT_EQ(kept->Message(), "Could not use the lock file " + lockPath.string() + ": it " +
                                           c.refusal + "; it was left as it is.")
                << c.name;
            EXPECT_EQ(StateOf(lockPath), changed) << c.name;
            EXPECT_FALSE(lock.Held()) << c.name;
        } else {
            EXPECT_EQ(kept, std::nullopt) << c.name;
            EXPECT_TRUE(lock.Held()) << c.name;
            EXPECT_EQ(TakeInAChild(dir.path()), kInUse) << c.name;
            if (OnFile(method)) {
                EXPECT_TRUE(S_ISREG(StateOf(lockPath).mode)) << c.name;
            } else {
                EXPECT_EQ(StateOf(lockPath), changed) << c.name;
            }
        }
        EXPECT_EQ(ReadFile(outside / kNotes), "the user's notes\n") << c.name;
        lock.Release(true);
        if (OnFile(method) && !c.refusal) {
            EXPECT_FALSE(StateOf(lockPath).exists) << c.name;
        } else {
            EXPECT_EQ(StateOf(lockPath), changed) << c.name;  // not ours to remove
        }
        const bool refused = OnFile(method) && c.refusal;
        EXPECT_EQ(TakeInAChild(dir.path()), refused ? kOtherError : kTaken) << c.name;
        fs::remove(lockPath);
    }
}

// The lock goes with the folder, not with its path.
TEST_P(FolderLockIn, ARenamedFolderKeepsItsLock) {
    TempDir elsewhere;
    const fs::path folder = dir / "test";
    const fs::path renamed = elsewhere / "renamed";
    fs::create_directory(folder);
    FolderLock lock = NewLock();
    ASSERT_EQ(lock.Take(folder), std::nullopt);
    fs::rename(folder, renamed);
    EXPECT_EQ(lock.Keep(), std::nullopt);
    EXPECT_EQ(TakeInAChild(renamed), kInUse);
    lock.Release(true);
    EXPECT_TRUE(fs::is_empty(renamed));  // the lock file, if any, removed from where the folder is now
    EXPECT_EQ(TakeInAChild(renamed), kTaken);
}

INSTANTIATE_TEST_SUITE_P(Folders, FolderLockIn,
                         ::testing::Combine(::testing::Values(LockMethod::kFolder, LockMethod::kLockFile),
                                            ::testing::Values(FolderKind::kPlain, FolderKind::kShared)),
                         LockName);

TEST(FolderLock, TakingAnotherFolderLetsTheFirstGo) {
    for (LockMethod method : {LockMethod::kFolder, LockMethod::kLockFile}) {
        TempDir one;
        TempDir two;
        FolderLock lock(method);
        ASSERT_EQ(lock.Take(one.path()), std::nullopt);
        ASSERT_EQ(lock.Take(two.path()), std::nullopt);
        EXPECT_EQ(TakeInAChild(one.path(), method), kTaken);
        EXPECT_EQ(TakeInAChild(two.path(), method), kInUse);
    }
}

// The lock file taken again by Keep is the one a second Zarvel finds; when
// that one came first, Keep says the folder is in use.
TEST(FolderLock, ALockFileTakenByAnotherInBetweenEndsTheHold) {
    TempDir dir;
    const fs::path lockPath = dir / std::string(kLockFileName);
    const LockMethod method = LockMethod::kLockFile;
    FolderLock lock(method);
    ASSERT_EQ(lock.Take(dir.path()), std::nullopt);
    fs::remove(lockPath);
    FolderLock other(method);
    ASSERT_EQ(other.Take(dir.path()), std::nullopt);
    std::optional<LockError> kept = lock.Keep();
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->inUse);
    EXPECT_EQ(kept->Message(), InUseMessage(dir.path()));
    EXPECT_FALSE(lock.Held());
    lock.Release(true);
    EXPECT_TRUE(StateOf(lockPath).exists);  // the other's
    EXPECT_EQ(TakeInAChild(dir.path(), method), kInUse);
}

// The folder is opened as a run opens it: what is not there, is not a
// folder or is a link is reported about the folder, and nothing is made.
TEST(FolderLock, AFolderThatCannotBeOpenedIsReported) {
    TempDir dir;
    WriteFile(dir / "plain", "a file");
    fs::create_directory(dir / "real");
    fs::create_symlink(dir / "real", dir / "link");
    struct Case {
        const char* name;
        const char* operation;
        int code;
        const char* message;  // after the path
    };
    const std::string missing = std::string(": ") + std::strerror(ENOENT) + " (error 2).";
    const std::string plain = std::string(": ") + std::strerror(ENOTDIR) + " (error 20).";
    const Case cases[] = {
        {"missing", "open", ENOENT, missing.c_str()},
        {"plain", "open", ENOTDIR, plain.c_str()},
        {"link", "open", 0, ": it is a link; it was left as it is."},
    };
    const auto before = TreeState(dir.path());
    for (LockMethod method : {LockMethod::kFolder, LockMethod::kLockFile}) {
        for (const Case& c : cases) {
            const fs::path path = dir / c.name;
            FolderLock lock(method);
            auto lockError = lock.Take(path);
            ASSERT_TRUE(lockError) << c.name;
            EXPECT_FALSE(lockError->inUse) << c.name;
            EXPECT_TRUE(lockError->aboutFolder) << c.name;
            EXPECT_EQ(lockError->directory, path) << c.name;
            EXPECT_EQ(OperationText(lockError->error.operation), c.operation) << c.name;
            EXPECT_EQ(lockError->error.code, c.code) << c.name;
            EXPECT_EQ(lockError->Message(), std::string(c.code ? "Could not open the test folder "
                                                               : "Could not use the test folder ") +
                                                path.string() + c.message)
                << c.name;
            EXPECT_FALSE(lock.Held()) << c.name;
        }
    }
    EXPECT_EQ(TreeState(dir.path()), before);
}

// Two processes take and let go of the lock over and over, each removing the
// lock file as it lets go, so that the other often locks a file that has just
// lost its name. While it holds the lock each creates a marker that must not
// exist already.
class TwoProcesses : public ::testing::TestWithParam<LockMethod> {};

TEST_P(TwoProcesses, ThatRemoveTheFileNeverHoldItTogether) {
    TempDir dir;
    const fs::path marker = dir / "holder";
    auto contend = [&] {
        int overlaps = 0;
        for (int round = 0; round < 3000; ++round) {
            FolderLock lock(GetParam());
            if (lock.Take(dir.path())) continue;
            int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0) {
                ++overlaps;
            } else {
                ::sched_yield();
                ::close(fd);
                ::unlink(marker.c_str());
            }
            lock.Release(true);
        }
        return overlaps;
    };
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(std::min(contend(), 100));
    int overlaps = contend();
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

INSTANTIATE_TEST_SUITE_P(Locks, TwoProcesses, ::testing::Values(LockMethod::kFolder, LockMethod::kLockFile),
                         [](const auto& info) { return OnFile(info.param) ? "LockFile" : "Folder"; });

class SomethingElseAtTheLockFile : public PlantedTest {
protected:
    SomethingElseAtTheLockFile() : PlantedTest(std::string(kLockFileName)) {}
};

// A lock file is only read, never written, so a file with other names or of
// someone else serves as one; anything that is not a regular file is refused.
std::vector<PlantCase> NotRegularFiles() {
    std::vector<PlantCase> cases;
    for (const PlantCase& plantCase : kPlantCases) {
        if (std::string_view(plantCase.refusal) == "is a link" ||
            std::string_view(plantCase.refusal) == "is not a regular file") {
            cases.push_back(plantCase);
        }
    }
    return cases;
}

TEST_P(SomethingElseAtTheLockFile, IsRefusedAndLeftAsItIs) {
    const PlantCase& plantCase = std::get<0>(GetParam());
    FolderLock lock(LockMethod::kLockFile);
    std::optional<LockError> lockError;
    {
        HangGuard guard;
        lockError = lock.Take(folder.path());
    }

    ASSERT_TRUE(lockError);
    EXPECT_FALSE(lockError->inUse);
    EXPECT_FALSE(lock.Held());
    EXPECT_EQ(lockError->error.operation, FileOperation::CreateOrOpen);
    EXPECT_EQ(lockError->error.path, at);
    EXPECT_EQ(lockError->error.code, 0);
    EXPECT_EQ(lockError->error.refusal, plantCase.refusal);
    EXPECT_EQ(lockError->Message(), "Could not use the lock file " + at.string() + ": it " +
                                        plantCase.refusal + "; it was left as it is.");
    ExpectLeftAsItWas();
}

// The lock on the folder itself looks at no name: whatever lies at the lock
// file's name, even a pipe with no reader, is left as it is.
TEST_P(SomethingElseAtTheLockFile, IsNoMatterToTheLockOnTheFolder) {
    FolderLock lock(LockMethod::kFolder);
    {
        HangGuard guard;
        ASSERT_EQ(lock.Take(folder.path()), std::nullopt);
        EXPECT_EQ(lock.Keep(), std::nullopt);
        lock.Release(true);
    }
    ExpectLeftAsItWas();
}

INSTANTIATE_TEST_SUITE_P(Planted, SomethingElseAtTheLockFile,
                         ::testing::Combine(::testing::ValuesIn(NotRegularFiles()),
                                            ::testing::Values(FolderKind::kPlain, FolderKind::kShared)),
                         PlantedName);

}  // namespace
}  // namespace zarvel
