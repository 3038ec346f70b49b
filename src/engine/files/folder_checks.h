#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace zarvel {

// Absolute and lexically normal, without a trailing separator, so that one
// folder has one name; `error` says when the current folder cannot be found.
std::filesystem::path AbsolutePath(const std::filesystem::path& path, std::error_code& error);

// Empty when `folder` is a folder we can write test files in: it exists, is
// a folder, we may write in it and enter it, it lies on a file system that
// holds files (not /proc or /sys), and a file can be made and removed there
// (a hidden one of ours, removed at once). Else a message naming it and
// saying why not: "The folder /x cannot be written: Permission denied (error 13)."
[[nodiscard]] std::optional<std::string> CheckTestFolder(const std::filesystem::path& folder);

}  // namespace zarvel
