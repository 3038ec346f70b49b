#include "engine/files/save_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <random>

#include "base/decimal_text.h"
#include "base/retry.h"
#include "base/system_error_text.h"
#include "engine/files/file_channel.h"

namespace zarvel {
namespace {

std::string SaveMessage(const std::filesystem::path& path, int code) {
    return "Could not save " + path.string() + ": " + SystemErrorText(code) + ".";
}

// A name no one else uses: ".zarvel-save-" and twelve random letters.
std::string HiddenName(std::mt19937_64& random) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = ".zarvel-save-";
    for (int i = 0; i < 12; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
    return name;
}

}  // namespace

std::optional<std::string> SaveFile(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::path folder = path.parent_path();
    if (folder.empty()) folder = ".";

    std::mt19937_64 random(std::random_device{}());
    std::filesystem::path hidden;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        hidden = folder / HiddenName(random);
        fd = RetryInterrupted([&] {
            return ::open(hidden.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        });
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return SaveMessage(path, errno);

    // From here on a failure removes the hidden file again.
    auto fail = [&](int code) {
        if (fd >= 0) ::close(fd);
        ::unlink(hidden.c_str());
        return SaveMessage(path, code);
    };
    struct stat replaced {};
    if (::stat(path.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode)) {
        if (::fchmod(fd, replaced.st_mode & 0777) != 0) return fail(errno);
    }
    std::size_t written = 0;
    if (int code = WriteWhole(fd, bytes, written)) return fail(code);
    if (RetryInterrupted([&] { return ::fsync(fd); }) != 0) return fail(errno);
    const int closing = fd;
    fd = -1;
    // On Linux the descriptor is released even when close is interrupted.
    if (const int code = CloseError(closing)) return fail(code);
    if (::rename(hidden.c_str(), path.c_str()) != 0) return fail(errno);

    // The new name itself reaches the disk with the folder; a folder that
    // cannot be flushed still holds the whole file under its name.
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        (void)RetryInterrupted([&] { return ::fsync(folderFd); });
        ::close(folderFd);
    }
    return std::nullopt;
}

}  // namespace zarvel
