#include "engine/run/run_errors.h"

#include "base/decimal_text.h"
#include "base/system_error_text.h"

namespace zarvel {

RunError TestFileError(const FileError& error) {
    return {RunErrorKind::TestFile, error.path, error.code, error.Message()};
}

RunError FolderError(const FileError& error) {
    return {RunErrorKind::Folder, error.path, error.code, FolderErrorMessage(error)};
}

RunError FolderChangeError(const FolderChange& change) {
    return {RunErrorKind::Folder, change.path, change.code, change.Message()};
}

RunError LockRunError(const LockError& error) {
    return {RunErrorKind::Lock, error.inUse ? error.directory : error.error.path, error.error.code,
            error.Message()};
}

RunError SettingError(const SettingRefusal& refusal, std::string_view label) {
    return {RunErrorKind::Setting, {}, 0, refusal.Message(label)};
}

std::string FolderFilesText(const std::vector<FolderFiles>& folders) {
    std::string text;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        if (i > 0) text += i + 1 == folders.size() ? " and " : ", ";
        text += DecimalText(folders[i].files) + " in " + folders[i].folder.string();
    }
    return text;
}

std::string CleanUpMessage(const CleanUpReport& report) {
    if (report.left == 0 && report.errorNumber == 0) return {};
    std::string message;
    if (report.stopped) {
        message = "The removal of the test files was stopped: " + DecimalText(report.stoppedLeft) +
                  (report.stoppedLeft == 1 ? " test file" : " test files") + " of ours left, " +
                  FolderFilesText(report.stoppedIn) + ".";
    }
    const long long failed = report.left - report.stoppedLeft;
    if (failed == 0 && report.errorNumber == 0) return message;
    if (!message.empty()) message += " ";
    const std::string reason = report.errorNumber != 0 ? ": " + SystemErrorText(report.errorNumber) : "";
    if (failed == 0) {
        return message + "Could not list the test folder " + report.folder.string() +
               " to remove the test files" + reason + ".";
    }
    return message + DecimalText(failed) + (failed == 1 ? " test file" : " test files") +
           " could not be removed from " + report.folder.string() + reason + ".";
}

}  // namespace zarvel
