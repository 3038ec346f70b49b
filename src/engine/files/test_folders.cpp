#include "engine/files/test_folders.h"

#include <algorithm>
#include <cerrno>
#include <string>

#include "engine/files/test_files.h"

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

// A folder being cleaned: held under its lock, with our files in it as listed.
struct TestFolders::Pending {
    const TestFolder* folder = nullptr;
    FolderLock lock;
    std::vector<std::string> names;
};

void TestFolders::Gather(const TestFolder& folder, std::vector<Pending>& pending,
                         CleanUpReport& report) noexcept {
    try {
        FolderLock lock(lockMethod_);
        if (std::optional<LockError> lockError = lock.Take(folder)) {
            // Another Zarvel is testing it, or it cannot be locked. Only where a
            // link, a pipe or the like has taken the lock file's name do we go on
            // without the lock: no Zarvel can lock through that name, and one that
            // held the file before it was replaced ends its run at its next cycle.
            if (lockError->inUse || lockError->aboutFolder || lockError->error.refusal.empty()) return;
        }
        DeleteOwnFile(folder, kWarmUpFileName, report);  // left only by a Zarvel killed mid-Start
        std::vector<std::string> names = ListOwnTestFiles(folder, report);
        pending.push_back({&folder, std::move(lock), std::move(names)});
    } catch (...) {
        if (report.errorNumber == 0) report.errorNumber = ENOMEM;
    }
}

CleanUpReport TestFolders::CleanUp(const CleanUpWatch& watch) noexcept {
    CleanUpReport report;
    try {
        std::vector<Pending> pending;
        // The folders the runs wrote in, by their descriptors, wherever they are now...
        for (const TestFolder& folder : used_) Gather(folder, pending, report);
        // ...and, for leftovers of a Zarvel that was killed, each folder chosen
        // that no run wrote in, as its path names it now: never through a link.
        std::list<TestFolder> unused;
        for (const std::filesystem::path& path : paths_) {
            auto written = [&](const TestFolder& folder) { return folder.Path() == path; };
            if (std::any_of(used_.begin(), used_.end(), written)) continue;
            TestFolder folder;
            if (!folder.Open(path)) Gather(unused.emplace_back(std::move(folder)), pending, report);
        }

        CleanUpProgress progress;
        for (const Pending& folder : pending) {
            if (folder.names.empty()) continue;
            progress.total += static_cast<long long>(folder.names.size());
            progress.folders.push_back({folder.folder->Path(), static_cast<long long>(folder.names.size())});
        }
        bool goOn = !watch || progress.total == 0 || watch(progress);
        for (Pending& folder : pending) {
            std::size_t next = 0;
            for (; goOn && next < folder.names.size(); ++next) {
                DeleteOwnFile(*folder.folder, folder.names[next], report);
                if (++progress.done % kCleanUpStride == 0 && watch) goOn = watch(progress);
            }
            if (next < folder.names.size()) {
                const auto rest = static_cast<long long>(folder.names.size() - next);
                report.stopped = true;
                report.stoppedLeft += rest;
                report.left += rest;
                report.stoppedIn.push_back({folder.folder->Path(), rest});
            }
            folder.lock.Release(true);
        }
    } catch (...) {
        // What was not removed stays; the count says what was.
        if (report.errorNumber == 0) report.errorNumber = ENOMEM;
    }
    return report;
}

}  // namespace zarvel
