#include "engine/files/test_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "planted_files.h"
#include "temp_dir.h"

namespace zarvel {
namespace {

namespace fs = std::filesystem;

std::string SystemText(int code) { return std::strerror(code) + (" (error " + std::to_string(code) + ")"); }

TEST(TestFolder, HoldsTheFolderByADescriptorOfItsOwn) {
    TempDir dir;
    const int descriptors = OpenDescriptors();
    TestFolder folder;
    EXPECT_FALSE(folder.IsOpen());
    ASSERT_EQ(folder.Open(dir.path()), std::nullopt);
    EXPECT_TRUE(folder.IsOpen());
    EXPECT_EQ(folder.Path(), dir.path());
    EXPECT_EQ(OpenDescriptors(), descriptors + 1);
    EXPECT_EQ(::fcntl(folder.Descriptor(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);  // no child inherits it
    struct stat held;
    struct stat named;
    ASSERT_EQ(::fstat(folder.Descriptor(), &held), 0);
    ASSERT_EQ(::stat(dir.path().c_str(), &named), 0);
    EXPECT_EQ(held.st_ino, named.st_ino);

    TestFolder same;
    ASSERT_EQ(same.Open(dir.path()), std::nullopt);
    EXPECT_TRUE(folder.SameFolder(same));
    TempDir other;
    TestFolder another;
    ASSERT_EQ(another.Open(other.path()), std::nullopt);
    EXPECT_FALSE(folder.SameFolder(another));
    EXPECT_FALSE(folder.SameFolder(TestFolder()));

    TestFolder moved(std::move(folder));
    EXPECT_FALSE(folder.IsOpen());
    EXPECT_TRUE(moved.SameFolder(same));
    folder = std::move(moved);
    EXPECT_TRUE(folder.SameFolder(same));
    ASSERT_EQ(folder.Open(other.path()), std::nullopt);  // the first is let go
    EXPECT_TRUE(folder.SameFolder(another));
    folder.Close();
    same.Close();
    another.Close();
    EXPECT_FALSE(folder.IsOpen());
    EXPECT_EQ(OpenDescriptors(), descriptors);
}

struct OpenCase {
    const char* name;
    bool (*plant)(const fs::path& at, const fs::path& real);
    int code;             // the system's error; 0 for a refusal
    const char* refusal;  // nullptr for the system's error
};

// What may stand where the test folder is asked for. A link is refused even
// when it leads to a folder: the folder would be whatever the link says at
// each look.
TEST(TestFolder, OpensOnlyAFolderThatIsNoLink) {
    const OpenCase cases[] = {
        {"Missing", [](const fs::path&, const fs::path&) { return true; }, ENOENT, nullptr},
        {"AFile",
         [](const fs::path& at, const fs::path&) {
             WriteFile(at, "not a folder");
             return true;
         },
         ENOTDIR, nullptr},
        {"APipe", [](const fs::path& at, const fs::path&) { return ::mkfifo(at.c_str(), 0666) == 0; },
         ENOTDIR, nullptr},
        {"ALinkToAFolder",
         [](const fs::path& at, const fs::path& real) {
             fs::create_symlink(real, at);
             return true;
         },
         0, "is a link"},
        {"ADanglingLink",
         [](const fs::path& at, const fs::path& real) {
             fs::create_symlink(real / "nowhere", at);
             return true;
         },
         0, "is a link"},
    };
    for (const OpenCase& c : cases) {
        TempDir dir;
        fs::create_directory(dir / "real");
        const fs::path at = dir / "asked";
        ASSERT_TRUE(c.plant(at, dir / "real")) << c.name;
        const auto before = TreeState(dir.path());
        const int descriptors = OpenDescriptors();
        TestFolder folder;
        std::optional<FileError> error;
        {
            HangGuard guard;
            error = folder.Open(at);
        }
        ASSERT_TRUE(error) << c.name;
        EXPECT_FALSE(folder.IsOpen()) << c.name;
        EXPECT_EQ(error->operation, FileOperation::Open) << c.name;
        EXPECT_EQ(error->path, at) << c.name;
        EXPECT_EQ(error->code, c.code) << c.name;
        EXPECT_EQ(error->refusal, c.refusal ? c.refusal : "") << c.name;
        const std::string message =
            c.refusal ? "Could not use the test folder " + at.string() + ": it " + c.refusal +
                            "; it was left as it is."
                      : "Could not open the test folder " + at.string() + ": " + SystemText(c.code) + ".";
        EXPECT_EQ(FolderErrorMessage(*error), message) << c.name;
        EXPECT_EQ(OpenDescriptors(), descriptors) << c.name;
        EXPECT_EQ(TreeState(dir.path()), before) << c.name;
    }
}

// What is done to the folder while it is held, and what Check makes of it.
struct ChangeCase {
    const char* name;
    void (*change)(const fs::path& folder, const fs::path& elsewhere);
    std::optional<FolderChange::Kind> kind;
    const char* happened;  // in the message
};

const ChangeCase kChangeCases[] = {
    {"NothingHappens", [](const fs::path&, const fs::path&) {}, std::nullopt, nullptr},
    {"AFileInItComesAndGoes",
     [](const fs::path& folder, const fs::path&) {
         WriteFile(folder / "tmp1.raw", "a");
         fs::remove(folder / "tmp1.raw");
     },
     std::nullopt, nullptr},
    {"Removed", [](const fs::path& folder, const fs::path&) { fs::remove(folder); },
     FolderChange::Kind::kRemoved, "was removed"},
    {"RemovedAndAnotherMadeInItsPlace",
     [](const fs::path& folder, const fs::path&) {
         fs::remove(folder);
         fs::create_directory(folder);
     },
     FolderChange::Kind::kRemoved, "was removed"},
    {"Renamed",
     [](const fs::path& folder, const fs::path& elsewhere) { fs::rename(folder, elsewhere / "moved"); },
     FolderChange::Kind::kMoved, "was moved or renamed"},
    {"SwappedForALink",
     [](const fs::path& folder, const fs::path& elsewhere) {
         fs::create_symlink(elsewhere, folder.parent_path() / "link");
         ASSERT_TRUE(ExchangeNames(folder, folder.parent_path() / "link"));
     },
     FolderChange::Kind::kReplacedByLink, "was replaced by a link"},
    {"ReplacedByAnotherFolder",
     [](const fs::path& folder, const fs::path& elsewhere) {
         fs::rename(folder, elsewhere / "old");
         fs::create_directory(folder);
     },
     FolderChange::Kind::kReplacedByFolder, "was replaced by another folder"},
    {"ReplacedByAFile",
     [](const fs::path& folder, const fs::path& elsewhere) {
         fs::rename(folder, elsewhere / "old");
         WriteFile(folder, "a file");
     },
     FolderChange::Kind::kReplacedByOther, "was replaced by something that is not a folder"},
    {"ItsParentReplacedByAFile",
     [](const fs::path& folder, const fs::path& elsewhere) {
         fs::rename(folder.parent_path(), elsewhere / "parent");
         WriteFile(folder.parent_path(), "a file");
     },
     FolderChange::Kind::kUnreachable, nullptr},
};

void PrintTo(const ChangeCase& c, std::ostream* out) { *out << c.name; }

class FolderCheck : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(FolderCheck, SaysWhatBecameOfTheFolder) {
    const ChangeCase& c = GetParam();
    TempDir top;
    TempDir elsewhere;
    const fs::path parent = top / "parent";
    const fs::path path = parent / "test";
    fs::create_directories(path);
    TestFolder folder;
    ASSERT_EQ(folder.Open(path), std::nullopt);
    EXPECT_EQ(folder.Check(), std::nullopt);

    c.change(path, elsewhere.path());
    std::optional<FolderChange> change = folder.Check();
    if (!c.kind) {
        EXPECT_EQ(change, std::nullopt);
        return;
    }
    ASSERT_TRUE(change);
    EXPECT_EQ(change->kind, *c.kind);
    EXPECT_EQ(change->path, path);
    EXPECT_EQ(change->kind == FolderChange::Kind::kUnreachable ? change->code : 0, c.happened ? 0 : ENOTDIR);
    EXPECT_EQ(
        change->Message(),
        c.happened
            ? "The test folder " + path.string() + " " + c.happened + " during the run; the run has ended."
            : "The test folder " + path.string() +
                  " could no longer be reached at its path during the run: " + std::strerror(ENOTDIR) +
                  " (error " + std::to_string(ENOTDIR) + "). The run has ended.");
    EXPECT_EQ(folder.Check(), change);  // and so it stays
}

INSTANTIATE_TEST_SUITE_P(Changes, FolderCheck, ::testing::ValuesIn(kChangeCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zarvel
