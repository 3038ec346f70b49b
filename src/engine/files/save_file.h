#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zarvel {

// Puts `bytes` at `path` whole or not at all. They go to a new hidden file in
// the same folder (created exclusively, so that nothing already there is
// followed or overwritten), every byte of them, flushed to the disk, and that
// file is then renamed to `path`, replacing what was there (a link is
// replaced, never followed). A file that is replaced lends its permission
// bits; a new one gets 0666 before the umask. On any failure the hidden file
// is removed and what lay at `path` stays as it was.
// Empty when saved; else "Could not save /x/y.csv: No space left on device (error 28)."
[[nodiscard]] std::optional<std::string> SaveFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace zarvel
