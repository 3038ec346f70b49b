#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/files/file_channel.h"
#include "engine/files/phase_marks.h"
#include "engine/files/test_folder.h"
#include "engine/run_outcome.h"

namespace zarvel {

// The one write of a test file, issued again and again: sixteen letters "a".
inline constexpr char kChunk[16] = {'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a',
                                    'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a'};
inline constexpr std::string_view kChunkText(kChunk, sizeof kChunk);
inline constexpr int kChunkBytes = static_cast<int>(sizeof kChunk);

// The untimed file written before the first cycle of a run, and removed at once.
inline constexpr std::string_view kWarmUpFileName = ".zarvel-warm-up.raw";

// The name of test file n of a run: tmp<n>.raw, n from 1.
std::string TestFileName(long long n);

// True for exactly the names TestFileName gives: "tmp", a whole number from 1
// without leading zeros, ".raw".
bool IsTestFileName(std::string_view name);

// The number of 16-byte writes in a test file of `sizeText` kilobytes
// (kilobytes * 1024 / 16, halves to even). Empty when it does not fit 32 bits.
std::optional<std::int32_t> WriteCount(std::string_view sizeText);

// The largest whole number of kilobytes whose write count fits.
inline constexpr std::int32_t kMaxSizeKilobytes = INT32_MAX / (1024 / kChunkBytes);
// The smallest whole number of kilobytes whose write count fits; 0 or less
// writes empty files.
inline constexpr std::int32_t kMinSizeKilobytes = INT32_MIN / (1024 / kChunkBytes);

// Opens `name` in `folder` through `channel` (creating, never truncating,
// refusing anything but a regular file of ours), issues `writeCount` separate
// writes of kChunkText from the first byte on, and closes, with `syncToDisk`
// after flushing the file to the disk. A count of 0 or less writes nothing;
// the file is still opened and closed. The channel's buffer serves file after
// file. With `marks`, the clock is read between the calls (PhaseMarks): after
// the open, after the writes and their hand-over, and with `syncToDisk` after
// the flush; nothing else is added.
[[nodiscard]] std::optional<FileError> WriteTestFile(FileChannel& channel, const TestFolder& folder,
                                                     std::string_view name, std::int32_t writeCount,
                                                     bool syncToDisk = false, PhaseMarks* marks = nullptr);

// Removes the one name `name` in `folder`, the file the run has just written;
// a link goes, never what it points to.
[[nodiscard]] std::optional<FileError> DeleteTestFile(const TestFolder& folder, std::string_view name);

// Removes `name` from `folder` only when it is what a run may write there: a
// regular file with one name that the effective user owns (RefusalFor).
// Anything else stays as it is. True when it was removed.
bool DeleteOwnFile(const TestFolder& folder, std::string_view name) noexcept;
// The same, counted in `report`: a file of ours that stays is counted as left,
// with the folder and the reason of the first such failure.
void DeleteOwnFile(const TestFolder& folder, std::string_view name, CleanUpReport& report) noexcept;

// DeleteOwnFile for every name in `folder` that a test file has, whichever
// run wrote it. Other names, links, pipes, folders, files with other names
// and other users' files are left alone. A folder that cannot be listed is
// noted in the report as a failure with nothing counted.
CleanUpReport DeleteAllTestFiles(const TestFolder& folder) noexcept;

// The names in `folder` that DeleteAllTestFiles would remove: test file names
// of regular files of ours, as they are now. A folder that cannot be listed is
// noted in `report` as a failure, and gives no name.
std::vector<std::string> ListOwnTestFiles(const TestFolder& folder, CleanUpReport& report) noexcept;

// Where the test files lie: the user's home directory.
std::filesystem::path TestFileDirectory();

}  // namespace zarvel
