#include "engine/files/own_files.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/files/folder_lock.h"
#include "engine/files/test_files.h"
#include "engine/run/run_session.h"
#include "temp_dir.h"

namespace zarvel {
namespace {

namespace fs = std::filesystem;

TEST(OwnFileName, IsEveryNameARunMakesOrTheCloseRemovesAndNoOther) {
    for (const char* name :
         {"tmp1.raw", "tmp2.raw", "tmp300.raw", "tmp3000000000.raw", ".zarvel.lock", ".zarvel-warm-up.raw"}) {
        EXPECT_TRUE(IsOwnFileName(name)) << name;
    }
    EXPECT_TRUE(IsOwnFileName(TestFileName(77)));
    EXPECT_TRUE(IsOwnFileName(kWarmUpFileName));
    EXPECT_TRUE(IsOwnFileName(kLockFileName));
    for (const char* name : {"tmp0.raw", "tmp01.raw", "tmpnotes.raw", "tmp_recording.raw", "tmp1.raw.csv",
                             "samples.csv", ".zarvel", ".zarvel.lock.csv", "zarvel.lock", ".zarvel-warm-up",
                             ".zarvel-probe-1-0", ".zarvel-save-abc", ""}) {
        EXPECT_FALSE(IsOwnFileName(name)) << name;
    }
}

// The log's path as the user names it, the test folder, and whether a run
// there would overwrite or delete it.
struct PlaceCase {
    const char* what;
    const char* file;    // under the scratch folder
    const char* folder;  // under the scratch folder
    bool own;
};

TEST(OwnFileIn, ComparesTheFoldersThemselvesAndFollowsLinks) {
    TempDir dir;
    const fs::path root = dir.path();
    fs::create_directory(root / "F");
    fs::create_directory(root / "G");
    fs::create_directory(root / "F" / "sub");
    fs::create_directory_symlink(root / "F", root / "to-F");
    fs::create_symlink("F/tmp4.raw", root / "link-to-own.csv");        // points at nothing yet
    fs::create_symlink("link-to-own.csv", root / "link-to-link.csv");  // two links on the way
    fs::create_symlink(root / "F" / "notes.csv", root / "link-to-notes.csv");
    fs::create_symlink("../G/tmp1.raw", root / "F" / "tmp9.raw");  // an own name that lands in G
    WriteFile(root / "F" / "tmp1.raw", "a test file, or a log that was named so");

    const PlaceCase cases[] = {
        {"a test file in the folder", "F/tmp1.raw", "F", true},
        {"a test file not there yet", "F/tmp2.raw", "F", true},
        {"the lock file", "F/.zarvel.lock", "F", true},
        {"the warm-up file", "F/.zarvel-warm-up.raw", "F", true},
        {"through a link to the folder", "to-F/tmp1.raw", "F", true},
        {"with the folder named through a link", "F/tmp1.raw", "to-F", true},
        {"with dots on the way", "F/sub/../tmp3.raw", "F", true},
        {"a link that points at a test file", "link-to-own.csv", "F", true},
        {"a link to a link to a test file", "link-to-link.csv", "F", true},
        {"another folder's test file", "G/tmp1.raw", "F", false},
        {"a test file one folder down", "F/sub/tmp1.raw", "F", false},
        {"another name in the folder", "F/samples.csv", "F", false},
        {"a link that points at another name", "link-to-notes.csv", "F", false},
        {"an own name that is a link into another folder", "F/tmp9.raw", "F", false},
        {"the same link, for that other folder", "F/tmp9.raw", "G", true},
        {"a name like ours", "F/tmp01.raw", "F", false},
        {"a folder that does not exist", "F/tmp1.raw", "missing", false},
    };
    for (const PlaceCase& c : cases) {
        EXPECT_EQ(IsOwnFileIn(root / c.file, root / c.folder), c.own) << c.what;
    }
}

TEST(OwnFileIn, ARelativeNameIsTakenFromTheCurrentFolder) {
    TempDir dir;
    const fs::path previous = fs::current_path();
    fs::current_path(dir.path());
    EXPECT_TRUE(IsOwnFileIn("tmp1.raw", dir.path()));
    EXPECT_TRUE(IsOwnFileIn("./.zarvel.lock", "."));
    EXPECT_FALSE(IsOwnFileIn("samples.csv", dir.path()));
    fs::current_path(previous);
}

}  // namespace
}  // namespace zarvel
