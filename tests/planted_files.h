#pragma once

#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>

#include <fcntl.h>

#include <gtest/gtest.h>

#include "temp_dir.h"

// What a test plants where a test file or the lock file belongs, and what it
// checks afterwards: that nothing there changed.
namespace zarvel {

// The user that a file "of someone else" is given: nobody, unless we are
// nobody ourselves.
inline uid_t OtherUser() { return ::geteuid() == 65534 ? 65533 : 65534; }

inline bool IsRoot() { return ::geteuid() == 0; }

// Makes the writes of this process fail with EFBIG past `bytes` (a limit on
// the size of any file it writes), with SIGXFSZ ignored so that the write
// returns the error instead of killing us. Restores both when it goes.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        savedHandler_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, savedHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    sighandler_t savedHandler_ = SIG_DFL;
};

// Kills the test program when a call that must return at once blocks
// instead: a hang shows as "Alarm clock", not as a test that never ends.
class HangGuard {
public:
    HangGuard() { ::alarm(20); }
    ~HangGuard() { ::alarm(0); }
    HangGuard(const HangGuard&) = delete;
    HangGuard& operator=(const HangGuard&) = delete;
};

// A Unix socket bound at `path`; the socket file stays when its descriptor is closed.
inline bool PlantSocket(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.native().size() >= sizeof(address.sun_path)) return false;
    std::strcpy(address.sun_path, path.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return false;
    bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return bound;
}

// What lies at a path, as far as a write, a truncation, a chown, a chmod or a
// replacement would change it. The access time is left out: reading to
// compare changes it.
struct PathState {
    bool exists = false;
    mode_t mode = 0;
    ino_t inode = 0;
    nlink_t links = 0;
    uid_t owner = 0;
    off_t size = 0;
    long long modifiedNs = 0;
    long long changedNs = 0;
    std::string contents;  // of a regular file
    std::string target;    // of a link

    auto Tied() const {
        return std::tie(exists, mode, inode, links, owner, size, modifiedNs, changedNs, contents, target);
    }
    bool operator==(const PathState& other) const { return Tied() == other.Tied(); }
};

inline PathState StateOf(const std::filesystem::path& path) {
    PathState state;
    struct stat found;
    if (::lstat(path.c_str(), &found) != 0) return state;
    state.exists = true;
    state.mode = found.st_mode;
    state.inode = found.st_ino;
    state.links = found.st_nlink;
    state.owner = found.st_uid;
    state.size = found.st_size;
    state.modifiedNs = found.st_mtim.tv_sec * 1000000000LL + found.st_mtim.tv_nsec;
    state.changedNs = found.st_ctim.tv_sec * 1000000000LL + found.st_ctim.tv_nsec;
    if (S_ISREG(found.st_mode)) state.contents = ReadFile(path);
    if (S_ISLNK(found.st_mode)) state.target = std::filesystem::read_symlink(path).native();
    return state;
}

inline std::ostream& operator<<(std::ostream& out, const PathState& state) {
    if (!state.exists) return out << "(nothing)";
    return out << "mode " << std::oct << state.mode << std::dec << " inode " << state.inode << " links "
               << state.links << " owner " << state.owner << " size " << state.size << " modified "
               << state.modifiedNs << " changed " << state.changedNs << " target '" << state.target << "'";
}

// Everything under `folder`, by path, without following links.
inline std::map<std::string, PathState> TreeState(const std::filesystem::path& folder) {
    std::map<std::string, PathState> tree;
    tree[folder.string()] = StateOf(folder);
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        tree[it->path().string()] = StateOf(it->path());
    }
    return tree;
}

// `tree` without what the folder at `folder` says of its entries, which
// changes with every file made or removed in it: its times, and its size,
// which some file systems (tmpfs) count by the entries it holds and others
// (ext4) by the blocks it ever grew to. What it holds is compared entry by entry.
inline std::map<std::string, PathState> WithoutFolderListing(std::map<std::string, PathState> tree,
                                                             const std::filesystem::path& folder) {
    if (auto found = tree.find(folder.string()); found != tree.end()) {
        found->second.modifiedNs = 0;
        found->second.changedNs = 0;
        found->second.size = 0;
    }
    return tree;
}

// Swaps what the two names stand for, in one step (renameat2 RENAME_EXCHANGE).
inline bool ExchangeNames(const std::filesystem::path& a, const std::filesystem::path& b) {
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

// Descriptors open in this process: a refusal must close what it opened.
inline int OpenDescriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// What may lie where a test file or the lock file belongs instead of a file
// of ours. Each is planted in a folder of the test, with the user's own file
// in a second folder outside it.
struct PlantCase {
    const char* name;
    const char* refusal;
    // False when it cannot be planted here (someone else's file, for a normal user).
    bool (*plant)(const std::filesystem::path& at, const std::filesystem::path& outside);
};

inline constexpr const char* kNotes = "notes.txt";
inline constexpr const char* kNowhere = "nowhere.raw";

inline void PrintTo(const PlantCase& plantCase, std::ostream* out) { *out << plantCase.name; }

inline const PlantCase kPlantCases[] = {
    {"LinkToTheUsersFile", "is a link",
     [](const std::filesystem::path& at, const std::filesystem::path& outside) {
         std::filesystem::create_symlink(outside / kNotes, at);
         return true;
     }},
    {"DanglingLink", "is a link",
     [](const std::filesystem::path& at, const std::filesystem::path& outside) {
         std::filesystem::create_symlink(outside / kNowhere, at);
         return true;
     }},
    {"LinkToAFolder", "is a link",
     [](const std::filesystem::path& at, const std::filesystem::path& outside) {
         std::filesystem::create_symlink(outside, at);
         return true;
     }},
    {"HardLinkToTheUsersFile", "has other names (hard links)",
     [](const std::filesystem::path& at, const std::filesystem::path& outside) {
         std::filesystem::create_hard_link(outside / kNotes, at);
         return true;
     }},
    {"NamedPipe", "is not a regular file",
     [](const std::filesystem::path& at, const std::filesystem::path&) {
         return ::mkfifo(at.c_str(), 0666) == 0;
     }},
    {"Folder", "is not a regular file",
     [](const std::filesystem::path& at, const std::filesystem::path&) {
         std::filesystem::create_directory(at);
         WriteFile(at / "inside", "kept");
         return true;
     }},
    {"UnixSocket", "is not a regular file",
     [](const std::filesystem::path& at, const std::filesystem::path&) { return PlantSocket(at); }},
    {"ReadOnlyFileOfSomeoneElse", "belongs to another user",
     [](const std::filesystem::path& at, const std::filesystem::path&) {
         WriteFile(at, "someone else's data\n");
         ::chmod(at.c_str(), 0444);
         return ::chown(at.c_str(), OtherUser(), OtherUser()) == 0;
     }},
    {"WritableFileOfSomeoneElse", "belongs to another user",
     [](const std::filesystem::path& at, const std::filesystem::path&) {
         WriteFile(at, "someone else's data\n");
         ::chmod(at.c_str(), 0666);
         return ::chown(at.c_str(), OtherUser(), OtherUser()) == 0;
     }},
};

// The folder the test files go to: an ordinary one, or one like /tmp (sticky,
// writable by all), where whatever lies at tmp1.raw may be someone else's.
enum class FolderKind { kPlain, kShared };

inline void PrintTo(FolderKind kind, std::ostream* out) {
    *out << (kind == FolderKind::kShared ? "shared" : "plain");
}

// The folder with the thing planted at `name` in it, for each case and each
// kind of folder.
class PlantedTest : public ::testing::TestWithParam<std::tuple<PlantCase, FolderKind>> {
protected:
    explicit PlantedTest(const std::string& name) : at(folder / name) {}

    void SetUp() override {
        const auto& [plantCase, kind] = GetParam();
        if (kind == FolderKind::kShared) {
            ASSERT_EQ(::chmod(folder.path().c_str(), 01777), 0);
        }
        WriteFile(outside / kNotes, "the user's notes\n");
        // An old time, so that a write at any moment shows.
        timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (outside / kNotes).c_str(), old, 0), 0);
        if (!plantCase.plant(at, outside.path())) GTEST_SKIP() << "cannot plant this here";
        if (kind == FolderKind::kShared && IsRoot()) {
            ASSERT_EQ(::lchown(at.c_str(), OtherUser(), OtherUser()), 0);  // planted by someone else
        }
        folderBefore_ = TreeState(folder.path());
        outsideBefore_ = TreeState(outside.path());
        descriptors_ = OpenDescriptors();
    }

    // Nothing in either folder changed, nothing was made where a link pointed,
    // and no descriptor was left open.
    void ExpectLeftAsItWas() {
        EXPECT_EQ(OpenDescriptors(), descriptors_);
        EXPECT_EQ(TreeState(folder.path()), folderBefore_);
        EXPECT_EQ(TreeState(outside.path()), outsideBefore_);
        EXPECT_FALSE(StateOf(outside / kNowhere).exists);
    }

    // The same after a run that made and removed files of its own in the
    // folder: only what the folder says of its entries may differ.
    void ExpectLeftAsItWasBesidesTheFoldersListing() {
        EXPECT_EQ(OpenDescriptors(), descriptors_);
        EXPECT_EQ(WithoutFolderListing(TreeState(folder.path()), folder.path()),
                  WithoutFolderListing(folderBefore_, folder.path()));
        EXPECT_EQ(TreeState(outside.path()), outsideBefore_);
        EXPECT_FALSE(StateOf(outside / kNowhere).exists);
    }

    TempDir folder;
    TempDir outside;
    std::filesystem::path at;

private:
    std::map<std::string, PathState> folderBefore_;
    std::map<std::string, PathState> outsideBefore_;
    int descriptors_ = 0;
};

inline std::string PlantedName(const ::testing::TestParamInfo<std::tuple<PlantCase, FolderKind>>& info) {
    return std::string(std::get<0>(info.param).name) +
           (std::get<1>(info.param) == FolderKind::kShared ? "InASharedFolder" : "");
}

}  // namespace zarvel
