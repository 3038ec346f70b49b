#include "engine/files/own_files.h"

#include <sys/stat.h>

#include "engine/files/folder_lock.h"
#include "engine/files/test_files.h"

namespace zarvel {
namespace {

// As many links in a row as the system follows before it gives up (ELOOP).
constexpr int kMaxLinks = 40;

// Where an open of `file` lands: the path with every link of its last
// component followed, also one that points at nothing yet.
std::filesystem::path FollowLinks(std::filesystem::path file) {
    for (int i = 0; i < kMaxLinks; ++i) {
        struct stat found {};
        if (::lstat(file.c_str(), &found) != 0 || !S_ISLNK(found.st_mode)) break;
        std::error_code error;
        std::filesystem::path target = std::filesystem::read_symlink(file, error);
        if (error) break;
        file = target.is_absolute() ? target : file.parent_path() / target;
    }
    return file;
}

}  // namespace

bool IsOwnFileName(std::string_view name) {
    return IsTestFileName(name) || name == kLockFileName || name == kWarmUpFileName;
}

bool IsOwnFileIn(const std::filesystem::path& file, const std::filesystem::path& folder) {
    const std::filesystem::path landing = FollowLinks(file);
    if (!IsOwnFileName(landing.filename().native())) return false;
    std::filesystem::path landingFolder = landing.parent_path();
    if (landingFolder.empty()) landingFolder = ".";
    struct stat ofFile {};
    struct stat ofFolder {};
    if (::stat(landingFolder.c_str(), &ofFile) != 0 || ::stat(folder.c_str(), &ofFolder) != 0) return false;
    return ofFile.st_dev == ofFolder.st_dev && ofFile.st_ino == ofFolder.st_ino;
}

}  // namespace zarvel
