#include "measure/folder_lock.h"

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
int TakeInAChild(const fs::path& directory) {
    pid_t child = ::fork();
    if (child == 0) {
        FolderLock lock;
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

// An ordinary folder, or one like /tmp: sticky and writable by all.
std::string KindName(const ::testing::TestParamInfo<FolderKind>& info) {
    return info.param == FolderKind::kShared ? "Shared" : "Plain";
}

class FolderLockIn : public ::testing::TestWithParam<FolderKind> {
protected:
    void SetUp() override {
        if (GetParam() == FolderKind::kShared) {
            ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
        }
    }

    TempDir dir;
    fs::path lockPath = dir / std::string(kLockFileName);
};

TEST_P(FolderLockIn, IsHeldByOneAtATime) {
    FolderLock first;
    ASSERT_EQ(first.Take(dir.path()), std::nullopt);
    EXPECT_TRUE(first.Held());
    PathState lockFile = StateOf(lockPath);
    EXPECT_TRUE(S_ISREG(lockFile.mode));
    EXPECT_EQ(lockFile.size, 0);

    // flock locks belong to an open file description: a second lock in this
    // process is turned away just as one in another process is.
    FolderLock second;
    auto lockError = second.Take(dir.path());
    ASSERT_TRUE(lockError);
    EXPECT_TRUE(lockError->inUse);
    EXPECT_EQ(lockError->directory, dir.path());
    EXPECT_EQ(lockError->Message(), InUseMessage(dir.path()));
    EXPECT_FALSE(second.Held());
    EXPECT_EQ(TakeInAChild(dir.path()), kInUse);

    first.Release();
    EXPECT_FALSE(first.Held());
    EXPECT_EQ(StateOf(lockPath).inode, lockFile.inode);  // kept without removeFile
    EXPECT_EQ(TakeInAChild(dir.path()), kTaken);

    ASSERT_EQ(second.Take(dir.path()), std::nullopt);
    EXPECT_EQ(TakeInAChild(dir.path()), kInUse);
    second.Release(true);
    EXPECT_FALSE(second.Held());
    EXPECT_FALSE(StateOf(lockPath).exists);
    EXPECT_EQ(TakeInAChild(dir.path()), kTaken);
}

TEST_P(FolderLockIn, GoesWithItsOwner) {
    {
        FolderLock scoped;
        ASSERT_EQ(scoped.Take(dir.path()), std::nullopt);
        EXPECT_EQ(TakeInAChild(dir.path()), kInUse);
    }
    EXPECT_EQ(TakeInAChild(dir.path()), kTaken);

    FolderLock moved;
    ASSERT_EQ(moved.Take(dir.path()), std::nullopt);
    FolderLock holder(std::move(moved));
    EXPECT_TRUE(holder.Held());
    EXPECT_FALSE(moved.Held());
    moved.Release(true);  // the moved-from lock holds nothing to let go of
    EXPECT_TRUE(StateOf(lockPath).exists);
    EXPECT_EQ(TakeInAChild(dir.path()), kInUse);

    FolderLock assigned;
    assigned = std::move(holder);
    EXPECT_TRUE(assigned.Held());
    EXPECT_FALSE(holder.Held());
    EXPECT_EQ(TakeInAChild(dir.path()), kInUse);
    assigned = FolderLock();
    EXPECT_FALSE(assigned.Held());
    EXPECT_EQ(TakeInAChild(dir.path()), kTaken);
}

TEST_P(FolderLockIn, AKilledHolderBlocksNobody) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        FolderLock lock;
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

    FolderLock lock;
    auto lockError = lock.Take(dir.path());
    EXPECT_TRUE(lockError && lockError->inUse);

    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(StateOf(lockPath).exists);  // left behind, and no matter
    EXPECT_EQ(lock.Take(dir.path()), std::nullopt);
}

TEST_P(FolderLockIn, ALeftoverLockFileIsTakenAsItIs) {
    WriteFile(lockPath, "left by an older run");
    const PathState before = StateOf(lockPath);
    FolderLock lock;
    ASSERT_EQ(lock.Take(dir.path()), std::nullopt);
    lock.Release();
    EXPECT_EQ(StateOf(lockPath), before);
}

INSTANTIATE_TEST_SUITE_P(Folders, FolderLockIn, ::testing::Values(FolderKind::kPlain, FolderKind::kShared),
                         KindName);

TEST(FolderLock, TakingAnotherFolderLetsTheFirstGo) {
    TempDir one;
    TempDir two;
    FolderLock lock;
    ASSERT_EQ(lock.Take(one.path()), std::nullopt);
    ASSERT_EQ(lock.Take(two.path()), std::nullopt);
    EXPECT_EQ(TakeInAChild(one.path()), kTaken);
    EXPECT_EQ(TakeInAChild(two.path()), kInUse);
}

TEST(FolderLock, AFolderThatIsNotThereIsReported) {
    TempDir dir;
    const fs::path missing = dir / "missing";
    FolderLock lock;
    auto lockError = lock.Take(missing);
    ASSERT_TRUE(lockError);
    EXPECT_FALSE(lockError->inUse);
    EXPECT_EQ(lockError->directory, missing);
    EXPECT_EQ(lockError->error.operation, "create or open");
    EXPECT_EQ(lockError->error.code, ENOENT);
    EXPECT_EQ(lockError->Message(), "Could not create or open the lock file " +
                                        (missing / std::string(kLockFileName)).string() + ": " +
                                        std::strerror(ENOENT) + " (error 2).");
    EXPECT_FALSE(lock.Held());
    EXPECT_FALSE(fs::exists(missing));
}

// Two processes take and let go of the lock over and over, each removing the
// lock file as it lets go, so that the other often locks a file that has just
// lost its name. While it holds the lock each creates a marker that must not
// exist already.
TEST(FolderLock, TwoProcessesThatRemoveTheFileNeverHoldItTogether) {
    TempDir dir;
    const fs::path marker = dir / "holder";
    auto contend = [&] {
        int overlaps = 0;
        for (int round = 0; round < 3000; ++round) {
            FolderLock lock;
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
    FolderLock lock;
    std::optional<LockError> lockError;
    {
        HangGuard guard;
        lockError = lock.Take(folder.path());
    }

    ASSERT_TRUE(lockError);
    EXPECT_FALSE(lockError->inUse);
    EXPECT_FALSE(lock.Held());
    EXPECT_EQ(lockError->error.operation, "create or open");
    EXPECT_EQ(lockError->error.path, at);
    EXPECT_EQ(lockError->error.code, 0);
    EXPECT_EQ(lockError->error.refusal, plantCase.refusal);
    EXPECT_EQ(lockError->Message(), "Could not use the lock file " + at.string() + ": it " +
                                        plantCase.refusal + "; it was left as it is.");
    ExpectLeftAsItWas();
}

INSTANTIATE_TEST_SUITE_P(Planted, SomethingElseAtTheLockFile,
                         ::testing::Combine(::testing::ValuesIn(NotRegularFiles()),
                                            ::testing::Values(FolderKind::kPlain, FolderKind::kShared)),
                         PlantedName);

}  // namespace
}  // namespace zarvel
