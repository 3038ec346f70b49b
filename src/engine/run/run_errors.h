#pragma once

#include "engine/files/file_channel.h"
#include "engine/files/folder_lock.h"
#include "engine/files/test_folder.h"
#include "engine/run/run_plan.h"
#include "engine/run_outcome.h"

#include <string>
#include <string_view>
#include <vector>

namespace zarvel {

// The engine's errors as a run reports them, each with its kind, path and errno.
RunError TestFileError(const FileError& error);
RunError FolderError(const FileError& error);  // the folder could not be opened
RunError FolderChangeError(const FolderChange& change);
RunError LockRunError(const LockError& error);
RunError SettingError(const SettingRefusal& refusal, std::string_view label);

// What a clean-up left, for a person; empty when it left nothing and failed nowhere.
// "2 test files could not be removed from /x: Operation not permitted (error 1)."
// "Could not list the test folder /x to remove the test files: Permission denied (error 13)."
// A stop says what it left, by folder: "The removal of the test files was
// stopped: 1200 test files of ours left, 1000 in /x and 200 in /y."
std::string CleanUpMessage(const CleanUpReport& report);

// "1000 in /x, 20 in /y and 200 in /z"
std::string FolderFilesText(const std::vector<FolderFiles>& folders);

}  // namespace zarvel
