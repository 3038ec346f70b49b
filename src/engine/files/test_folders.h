#pragma once

#include <cstdint>
#include <filesystem>
#include <list>
#include <optional>
#include <vector>

#include "engine/files/file_channel.h"
#include "engine/files/folder_lock.h"
#include "engine/files/test_folder.h"
#include "engine/run_outcome.h"

namespace zarvel {

// The test folders of the program's life: the one chosen now, every one
// chosen since the start (as SampleStamp::folder counts them), and every one a
// run wrote in, held open by its descriptor. The close cleans them all.
class TestFolders {
public:
    explicit TestFolders(std::filesystem::path first);

    const std::filesystem::path& Current() const { return paths_[current_]; }
    std::uint32_t CurrentIndex() const { return static_cast<std::uint32_t>(current_); }
    // A folder not chosen before joins the list.
    void Choose(const std::filesystem::path& folder);
    const std::vector<std::filesystem::path>& All() const { return paths_; }

    // How runs lock their folder: LockMethod::kFolder unless set.
    LockMethod Locking() const { return lockMethod_; }
    void SetLocking(LockMethod method) { lockMethod_ = method; }

    // Opens the current folder for a run. The same folder (device and inode)
    // opened before is the one held since; a new one is held from now on.
    // The reference stays good for the program's life.
    [[nodiscard]] std::optional<FileError> OpenCurrent(const TestFolder*& opened);

    // The close: our own test files and warm-up file are removed from every
    // folder a run wrote in, wherever that folder is now, and from every other
    // folder chosen, as its path names it now (never through a link); a folder
    // that another Zarvel is testing is left alone. What could not be
    // removed is counted in the report. Our files are counted first, in
    // every folder, and `watch` (when given) is shown the progress before the
    // first removal and every kCleanUpStride files; when it says stop, the
    // rest stay and the report counts them by folder.
    CleanUpReport CleanUp(const CleanUpWatch& watch = {}) noexcept;

private:
    struct Pending;
    void Gather(const TestFolder& folder, std::vector<Pending>& pending, CleanUpReport& report) noexcept;

    std::vector<std::filesystem::path> paths_;
    std::size_t current_ = 0;
    std::list<TestFolder> used_;  // a list: references stay good as it grows
    LockMethod lockMethod_ = LockMethod::kFolder;
};

}  // namespace zarvel
