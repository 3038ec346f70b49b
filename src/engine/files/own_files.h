#pragma once

#include <filesystem>
#include <string_view>

namespace zarvel {

// True for a name that Zarvel makes or removes in a folder it tests: a test
// file (tmp1.raw, tmp2.raw, …), the warm-up file and the lock file. A run
// overwrites such a file and the close deletes it.
bool IsOwnFileName(std::string_view name);

// True when `file` is, or would be once created, one of those files in
// `folder` itself. Links on the way to `file`, its own name included, are
// followed as an open follows them; the folders are compared by device and
// inode, so that two names of one folder are one folder.
bool IsOwnFileIn(const std::filesystem::path& file, const std::filesystem::path& folder);

}  // namespace zarvel
