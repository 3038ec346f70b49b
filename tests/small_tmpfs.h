#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "temp_dir.h"

namespace zarvel {

// A small tmpfs mounted at a fresh folder, that this test program alone sees:
// the first one moves the program into a mount namespace of its own, with
// nothing it mounts propagated back. Only root may mount, so Mounted() is
// false for other users (and where the namespace is refused), and the test
// skips. Fill() takes every free block, so that the next write is refused
// with ENOSPC; FillLeaving(bytes) leaves about that many free, so that a
// write of more is cut short first.
class SmallTmpfs {
public:
    explicit SmallTmpfs(const char* options = "size=64k", unsigned long flags = 0) {
        if (::geteuid() != 0 || !OwnNamespace()) return;
        mounted_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", flags, options) == 0;
    }
    ~SmallTmpfs() {
        if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
    }
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    bool Mounted() const { return mounted_; }
    const std::filesystem::path& path() const { return dir_.path(); }
    std::filesystem::path operator/(const std::string& name) const { return dir_.path() / name; }

    // The file that takes the room.
    std::filesystem::path Filler() const { return dir_ / ".filler"; }

    void Fill() { FillLeaving(0); }

    void FillLeaving(off_t bytes) {
        const int fd = ::open(Filler().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0) return;
        static const std::string block(4096, 'f');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        const off_t size = ::lseek(fd, 0, SEEK_END);
        if (bytes > 0 && size >= bytes) {
            [[maybe_unused]] int ignored = ::ftruncate(fd, size - bytes);
        }
        ::close(fd);
    }

    // Gives all the room back.
    void Empty() { ::unlink(Filler().c_str()); }

private:
    static bool OwnNamespace() {
        static const bool entered =
            ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        return entered;
    }

    TempDir dir_;
    bool mounted_ = false;
};

}  // namespace zarvel
