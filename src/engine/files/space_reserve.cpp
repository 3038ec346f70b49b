#include "engine/files/space_reserve.h"

#include <sys/statvfs.h>

#include <string>

#include "base/number_text.h"

namespace zarvel {

std::optional<FreeSpace> ReadFreeSpace(int fd) {
    struct statvfs figures;
    if (::fstatvfs(fd, &figures) != 0) return std::nullopt;
    const std::uint64_t block = figures.f_frsize != 0 ? figures.f_frsize : figures.f_bsize;
    return FreeSpace{static_cast<std::uint64_t>(figures.f_blocks) * block,
                     static_cast<std::uint64_t>(figures.f_bavail) * block, block};
}

std::uint64_t ReserveBytes(std::uint64_t sizeBytes) {
    const std::uint64_t share = sizeBytes / 20;
    return share < kMaxReserveBytes ? share : kMaxReserveBytes;
}

std::uint64_t RoomOf(std::int64_t fileBytes, std::uint64_t blockBytes) {
    if (fileBytes <= 0) return 0;
    const auto bytes = static_cast<std::uint64_t>(fileBytes);
    if (blockBytes == 0) return bytes;
    return (bytes + blockBytes - 1) / blockBytes * blockBytes;
}

std::optional<RunError> ReserveRefusal(const FreeSpace& space, std::int64_t fileBytes,
                                       const std::filesystem::path& folder) {
    const std::uint64_t reserve = ReserveBytes(space.sizeBytes);
    const std::uint64_t room = RoomOf(fileBytes, space.blockBytes);
    if (space.freeBytes >= reserve && space.freeBytes - reserve >= room) return std::nullopt;
    auto bytes = [](std::uint64_t count) { return ByteSizeText(static_cast<double>(count)); };
    const std::string share = reserve == kMaxReserveBytes ? std::string("the most it keeps")
                                                          : "5 % of its " + bytes(space.sizeBytes);
    std::string message = "Stopped before the next test file (" + bytes(room) +
                          ") would take the last free space of the file system of " + folder.string() + ": " +
                          bytes(space.freeBytes) + " are free, and Zarvel leaves " + bytes(reserve) + " (" +
                          share +
                          ") to the other programs. Let the run delete each test file, use smaller files, "
                          "make room there, or test a folder on another file system.";
    return RunError{RunErrorKind::Reserve, folder, 0, std::move(message)};
}

}  // namespace zarvel
