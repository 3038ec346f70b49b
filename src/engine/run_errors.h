#pragma once

#include "engine/file_channel.h"
#include "engine/folder_lock.h"
#include "engine/run_outcome.h"
#include "engine/run_plan.h"
#include "engine/test_folder.h"

#include <string>
#include <string_view>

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
std::string CleanUpMessage(const CleanUpReport& report);

}  // namespace zarvel
