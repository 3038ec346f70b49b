#include "engine/files/folder_checks.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>

#include "base/decimal_text.h"
#include "base/retry.h"
#include "base/system_error_text.h"

namespace zarvel {
namespace {

// The kernel's own file systems: a folder there may take a new file, but
// what it holds are the kernel's tables, not files of a disk.
struct KernelFileSystem {
    unsigned long magic;
    const char* name;
};
constexpr KernelFileSystem kKernelFileSystems[] = {
    {PROC_SUPER_MAGIC, "proc"},
    {SYSFS_MAGIC, "sysfs"},
    {CGROUP_SUPER_MAGIC, "cgroup"},
    {CGROUP2_SUPER_MAGIC, "cgroup2"},
    {DEBUGFS_MAGIC, "debugfs"},
    {TRACEFS_MAGIC, "tracefs"},
    {SECURITYFS_MAGIC, "securityfs"},
    {SELINUX_MAGIC, "selinuxfs"},
    {SMACK_MAGIC, "smackfs"},
    {BPF_FS_MAGIC, "bpf"},
    {PSTOREFS_MAGIC, "pstore"},
    {EFIVARFS_MAGIC, "efivarfs"},
    {DEVPTS_SUPER_MAGIC, "devpts"},
    {BINFMTFS_MAGIC, "binfmt_misc"},
    {NSFS_MAGIC, "nsfs"},
    {0x62656570, "configfs"},
    {0x65735543, "fusectl"},
    {0x19800202, "mqueue"},
};

const char* KernelFileSystemOf(const std::filesystem::path& folder) {
    struct statfs found {};
    if (::statfs(folder.c_str(), &found) != 0) return nullptr;
    for (const KernelFileSystem& fileSystem : kKernelFileSystems) {
        if (static_cast<unsigned long>(found.f_type) == fileSystem.magic) return fileSystem.name;
    }
    return nullptr;
}

// Makes a new hidden file in `folder` and removes it at once; 0, or the
// errno of the first step that failed. A name that is taken is left alone.
int ProbeFolder(const std::filesystem::path& folder) {
    const int directory = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) return errno;
    int code = EEXIST;
    for (int attempt = 0; attempt < 3 && code == EEXIST; ++attempt) {
        const std::string name = ".zarvel-probe-" + DecimalText(::getpid()) + "-" + DecimalText(attempt);
        const int fd = RetryInterrupted([&] {
            return ::openat(directory, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            0600);
        });
        if (fd < 0) {
            code = errno;
            continue;
        }
        code = 0;
        struct stat made {};
        struct stat named {};
        const bool madeKnown = ::fstat(fd, &made) == 0;
        ::close(fd);
        // Removed only while the name is still the file we made.
        if (madeKnown && ::fstatat(directory, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == made.st_dev && named.st_ino == made.st_ino) {
            if (::unlinkat(directory, name.c_str(), 0) != 0) code = errno;
        }
    }
    ::close(directory);
    // Every name taken: the folder was fine as far as the checks before could tell.
    return code == EEXIST ? 0 : code;
}

}  // namespace

std::filesystem::path AbsolutePath(const std::filesystem::path& path, std::error_code& error) {
    std::filesystem::path absolute = std::filesystem::absolute(path, error).lexically_normal();
    if (!absolute.has_filename() && absolute != absolute.root_path()) absolute = absolute.parent_path();
    return absolute;
}

std::optional<std::string> CheckTestFolder(const std::filesystem::path& folder) {
    if (folder.empty()) return "No folder was named.";
    const std::string name = folder.string();
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return "The folder " + name + " does not exist.";
        return "The folder " + name + " cannot be reached: " + SystemErrorAtEnd(errno);
    }
    if (!S_ISDIR(status.st_mode)) return name + " is not a folder.";
    if (const char* kernel = KernelFileSystemOf(folder)) {
        return "The folder " + name + " cannot take test files: it is in the kernel's " + kernel +
               " file system, not on a disk.";
    }
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) != 0)
        return "The folder " + name + " cannot be written: " + SystemErrorAtEnd(errno);
    if (::faccessat(AT_FDCWD, folder.c_str(), X_OK, AT_EACCESS) != 0)
        return "The folder " + name + " cannot be entered: " + SystemErrorAtEnd(errno);
    if (int code = ProbeFolder(folder))
        return "The folder " + name + " cannot be written: " + SystemErrorAtEnd(code);
    return std::nullopt;
}

}  // namespace zarvel
