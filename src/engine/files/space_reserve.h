#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "engine/run_outcome.h"

namespace zarvel {

// A file system's size and the free space an unprivileged user may take
// (statvfs's f_blocks and f_bavail, in bytes).
struct FreeSpace {
    std::uint64_t sizeBytes = 0;
    std::uint64_t freeBytes = 0;
    std::uint64_t blockBytes = 0;  // the unit a file's room is counted in
};

// The file system that holds the open file or folder `fd`; empty when it
// cannot be read.
std::optional<FreeSpace> ReadFreeSpace(int fd);

// What a run leaves free for the other programs on the file system: 5 % of
// its size or 1 GiB, whichever is less.
inline constexpr std::uint64_t kMaxReserveBytes = std::uint64_t{1} << 30;
std::uint64_t ReserveBytes(std::uint64_t sizeBytes);

// The room a file of `fileBytes` takes: whole blocks.
std::uint64_t RoomOf(std::int64_t fileBytes, std::uint64_t blockBytes);

// Empty when a file of `fileBytes` fits in `space` with the reserve still
// free after it; else the run's error of kind Reserve, naming `folder`, the
// free space, the reserve and what to do.
std::optional<RunError> ReserveRefusal(const FreeSpace& space, std::int64_t fileBytes,
                                       const std::filesystem::path& folder);

}  // namespace zarvel
