#include "engine/run_errors.h"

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

std::string CleanUpMessage(const CleanUpReport& report) {
    if (report.left == 0 && report.errorNumber == 0) return {};
    const std::string reason = report.errorNumber != 0 ? ": " + SystemErrorText(report.errorNumber) : "";
    if (report.left == 0) {
        return "Could not list the test folder " + report.folder.string() + " to remove the test files" +
               reason + ".";
    }
    return DecimalText(report.left) + (report.left == 1 ? " test file" : " test files") +
           " could not be removed from " + report.folder.string() + reason + ".";
}

}  // namespace zarvel
