#include "engine/test_folders.h"

#include <algorithm>

#include "engine/test_files.h"

namespace zarvel {

TestFolders::TestFolders(std::filesystem::path first) : paths_{std::move(first)} {}

void TestFolders::Choose(const std::filesystem::path& folder) {
    auto known = std::find(paths_.begin(), paths_.end(), folder);
    current_ = static_cast<std::size_t>(known - paths_.begin());
    if (known == paths_.end()) paths_.push_back(folder);
}

std::optional<FileError> TestFolders::OpenCurrent(const TestFolder*& opened) {
    TestFolder folder;
    if (std::optional<FileError> folderError = folder.Open(Current())) return folderError;
    auto held = std::find_if(used_.begin(), used_.end(),
                             [&](const TestFolder& used) { return used.SameFolder(folder); });
    if (held == used_.end()) held = used_.insert(used_.end(), std::move(folder));
    opened = &*held;
    return std::nullopt;
}

void TestFolders::CleanUp(const TestFolder& folder, CleanUpReport& report) noexcept {
    FolderLock lock(lockMethod_);
    if (std::optional<LockError> lockError = lock.Take(folder)) {
        // Another Zarvel is testing it, or it cannot be locked. Only where a
        // link, a pipe or the like has taken the lock file's name do we go on
        // without the lock: no Zarvel can lock through that name, and one that
        // held the file before it was replaced ends its run at its next cycle.
        if (lockError->inUse || lockError->aboutFolder || lockError->error.refusal.empty()) return;
    }
    const CleanUpReport files = DeleteAllTestFiles(folder);
    report.removed += files.removed;
    report.left += files.left;
    if (report.errorNumber == 0 && files.errorNumber != 0) {
        report.errorNumber = files.errorNumber;
        report.folder = files.folder;
    }
    DeleteOwnFile(folder, kWarmUpFileName, report);  // left only by a Zarvel killed mid-Start
    lock.Release(true);
}

CleanUpReport TestFolders::CleanUp() noexcept {
    CleanUpReport report;
    // The folders the runs wrote in, by their descriptors, wherever they are now...
    for (const TestFolder& folder : used_) CleanUp(folder, report);
    // ...and, for leftovers of a Zarvel that was killed, each folder chosen
    // that no run wrote in, as its path names it now: never through a link.
    for (const std::filesystem::path& path : paths_) {
        auto written = [&](const TestFolder& folder) { return folder.Path() == path; };
        if (std::any_of(used_.begin(), used_.end(), written)) continue;
        TestFolder folder;
        if (!folder.Open(path)) CleanUp(folder, report);
    }
    return report;
}

}  // namespace zarvel
