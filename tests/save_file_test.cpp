#include "engine/files/save_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "planted_files.h"
#include "small_tmpfs.h"
#include "temp_dir.h"

namespace zarvel {
namespace {

namespace fs = std::filesystem;

mode_t ModeOf(const fs::path& path) {
    struct stat status {};
    ::lstat(path.c_str(), &status);
    return status.st_mode & 07777;
}

const std::string kNew = "time,run,sample\n1,2,3\n";
const std::string kOld = "what was there before\n";

// What lies at the path before the save, and what must lie there after it.
struct SaveCase {
    const char* what;
    void (*plant)(const fs::path& at, const fs::path& outside);
    const char* wanted;  // the file's contents afterwards
};

TEST(SaveFile, PutsEveryByteInPlaceAndLeavesNothingElse) {
    const SaveCase cases[] = {
        {"a new file", [](const fs::path&, const fs::path&) {}, kNew.c_str()},
        {"an old file", [](const fs::path& at, const fs::path&) { WriteFile(at, kOld); }, kNew.c_str()},
        {"an old file that is longer",
         [](const fs::path& at, const fs::path&) { WriteFile(at, kOld + kOld + kOld); }, kNew.c_str()},
        // The link goes, and the file it pointed at stays as it was.
        {"a link to another file",
         [](const fs::path& at, const fs::path& outside) {
             WriteFile(outside / "target", kOld);
             fs::create_symlink(outside / "target", at);
         },
         kNew.c_str()},
        {"a link to nothing",
         [](const fs::path& at, const fs::path& outside) { fs::create_symlink(outside / "nowhere", at); },
         kNew.c_str()},
    };
    for (const SaveCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        TempDir outside;
        const fs::path at = dir / "samples.csv";
        c.plant(at, outside.path());
        const auto outsideBefore = TreeState(outside.path());
        ASSERT_EQ(SaveFile(at, kNew), std::nullopt);
        EXPECT_EQ(ReadFile(at), c.wanted);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(at)));
        EXPECT_EQ(Names(dir.path()), std::set<std::string>{"samples.csv"});
        EXPECT_EQ(TreeState(outside.path()), outsideBefore);
    }
}

TEST(SaveFile, ANewFileTakesTheUmaskAndAReplacedOneKeepsItsMode) {
    TempDir dir;
    const mode_t previous = ::umask(027);
    EXPECT_EQ(SaveFile(dir / "new.csv", kNew), std::nullopt);
    WriteFile(dir / "old.csv", kOld);
    ASSERT_EQ(::chmod((dir / "old.csv").c_str(), 0604), 0);
    EXPECT_EQ(SaveFile(dir / "old.csv", kNew), std::nullopt);
    ::umask(previous);
    EXPECT_EQ(ModeOf(dir / "new.csv"), 0640u);
    EXPECT_EQ(ModeOf(dir / "old.csv"), 0604u);
}

TEST(SaveFile, NothingAtAllAndAMegabyteAreSavedWhole) {
    TempDir dir;
    EXPECT_EQ(SaveFile(dir / "empty", ""), std::nullopt);
    EXPECT_EQ(ReadFile(dir / "empty"), "");
    std::string big(1 << 20, 'x');
    for (std::size_t i = 0; i < big.size(); i += 4097) big[i] = static_cast<char>('a' + i % 26);
    EXPECT_EQ(SaveFile(dir / "big", big), std::nullopt);
    EXPECT_EQ(ReadFile(dir / "big"), big);
    EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"big", "empty"}));
}

TEST(SaveFile, AFailureNamesTheFileAndTheSystemsReasonAndLeavesAllAsItWas) {
    TempDir dir;
    const std::vector<Unopenable> rows = UnopenablePlaces(dir.path());
    WriteFile(dir / "folder" / "inside", "kept");
    const auto before = TreeState(dir.path());
    for (const Unopenable& row : rows) {
        EXPECT_EQ(SaveFile(row.path, kNew), SaveMessage(row.path, row.code));
        EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"folder", "plain"}));
    }
    EXPECT_EQ(TreeState(dir.path()).size(), before.size());
    EXPECT_EQ(ReadFile(dir / "plain"), "a file, not a folder");
    EXPECT_EQ(ReadFile(dir / "folder" / "inside"), "kept");
}

// A file-size limit takes the first bytes and refuses the rest with EFBIG.
TEST(SaveFile, AWriteCutShortByAFileSizeLimitLeavesTheOldFile) {
    TempDir dir;
    const fs::path at = dir / "samples.csv";
    for (rlim_t limit : {rlim_t{0}, rlim_t{5}, static_cast<rlim_t>(kNew.size() - 1)}) {
        SCOPED_TRACE(limit);
        WriteFile(at, kOld);
        const PathState before = StateOf(at);
        std::optional<std::string> problem;
        {
            FileSizeLimit sizeLimit(limit);
            problem = SaveFile(at, kNew);
        }
        EXPECT_EQ(problem, SaveMessage(at, EFBIG));
        EXPECT_EQ(StateOf(at), before);
        EXPECT_EQ(Names(dir.path()), std::set<std::string>{"samples.csv"});
    }
}

// On a disk that is really full, or has room for part of the bytes only.
TEST(SaveFile, OnAFullDiskItSaysSoAndLeavesTheOldFile) {
    struct Row {
        const char* what;
        off_t room;
    };
    const Row rows[] = {{"no room at all", 0}, {"room for part of it", 8192}};
    const std::string bytes(32 * 1024, 's');
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SmallTmpfs disk;
        if (!disk.Mounted()) GTEST_SKIP() << "mounting a tmpfs takes root and a mount namespace";
        const fs::path at = disk / "samples.csv";
        WriteFile(at, kOld);
        disk.FillLeaving(row.room);
        const PathState before = StateOf(at);
        EXPECT_EQ(SaveFile(at, bytes), SaveMessage(at, ENOSPC));
        EXPECT_EQ(StateOf(at), before);
        EXPECT_EQ(Names(disk.path()), (std::set<std::string>{".filler", "samples.csv"}));

        // With the room back, the same save goes through.
        disk.Empty();
        EXPECT_EQ(SaveFile(at, bytes), std::nullopt);
        EXPECT_EQ(ReadFile(at), bytes);
        EXPECT_EQ(Names(disk.path()), std::set<std::string>{"samples.csv"});
    }
}

TEST(SaveFile, AFolderWeMayNotWriteInIsRefusedWithItsReason) {
    if (IsRoot()) GTEST_SKIP() << "root may write in any folder whatever its mode";
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
    EXPECT_EQ(SaveFile(dir / "samples.csv", kNew), SaveMessage(dir / "samples.csv", EACCES));
    EXPECT_TRUE(fs::is_empty(dir.path()));
    ::chmod(dir.path().c_str(), 0755);
}

}  // namespace
}  // namespace zarvel
