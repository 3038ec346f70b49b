#include "engine/run/run_session.h"

#include <sys/stat.h>
#include <array>
#include <variant>

#include "base/verify.h"
#include "engine/kernel_stacks/block_writers.h"
#include "engine/kernel_stacks/kernel_stacks.h"
#include "engine/run/run_errors.h"

namespace zarvel {
namespace {

// A run's samples into the recorder, each with the path of its folder.
class RecorderConsumer : public SampleConsumer {
public:
    RecorderConsumer(SampleRecorder& recorder, const std::vector<std::filesystem::path>& folders)
        : recorder_(recorder), folders_(folders) {}
    [[nodiscard]] std::optional<RunError> Take(const StampedSample& sample) override {
        return recorder_.Record(sample, folders_[sample.stamp.folder]);
    }
    [[nodiscard]] std::optional<RunError> BeforeCycle() override { return recorder_.FlushDueRecords(); }
    [[nodiscard]] std::optional<RunError> TakeDelete(const StampedSample& sample) override {
        return recorder_.RecordDelete(sample);
    }

private:
    SampleRecorder& recorder_;
    const std::vector<std::filesystem::path>& folders_;
};

}  // namespace

RunSession::RunSession(std::filesystem::path folder) : folders_(std::move(folder)) {
    cycles_.PublishIn(inProgress_);
}

void RunSession::SetFolder(const std::filesystem::path& folder) {
    if (!opened_) folders_.Choose(folder);
}

std::optional<RunError> RunSession::Open(const RunRequest& request) {
    if (opened_) return RunError{RunErrorKind::Setting, {}, 0, "A run is open already."};
    auto planned = PlanFiles(request.sizeText);
    if (auto* refusal = std::get_if<SettingRefusal>(&planned))
        return SettingError(*refusal, request.sizeLabel);
    const FilePlan plan = std::get<FilePlan>(planned);

    const TestFolder* folder = nullptr;
    if (std::optional<FileError> folderError = folders_.OpenCurrent(folder)) return FolderError(*folderError);
    lock_ = FolderLock(folders_.Locking());
    if (std::optional<LockError> lockError = lock_.Take(*folder)) return LockRunError(*lockError);

    FileSystemLookup lookup = FindFileSystem(folder->Path());
    if (recorder_) {
        const std::string fileSystem = lookup.FullText();
        if (std::optional<RunError> noteError = recorder_->NoteRun(
                {runNumber_ + 1, folder->Path(), fileSystem, plan.sizeKilobytes, sync_, unbuffered_})) {
            lock_.Release();
            return noteError;
        }
    }

    folder_ = folder;
    plan_ = plan;
    fileSystem_ = std::move(lookup);
    evidence_.Open(fileSystem_.fileSystem ? &*fileSystem_.fileSystem : nullptr);
    cycles_.ReadEvidenceFrom(&evidence_);
    // Who else writes, on a thread of its own from now until Finish.
    writers_.SetDisks(evidence_.Disks());
    struct stat folderStat {};
    writers_.SetFolderDevice(
        ::fstat(folder_->Descriptor(), &folderStat) == 0 ? static_cast<std::uint64_t>(folderStat.st_dev) : 0);
    // As root with the kernel's stacks, the block layer's account of who wrote
    // to the folder's disks names the writers instead.
    std::shared_ptr<BlockWriters> account = stacks_ ? stacks_->Writers() : nullptr;
    if (account) {
        std::vector<std::filesystem::path> disks;
        for (const std::string& disk : evidence_.Disks())
            disks.push_back(std::filesystem::path("/sys/class/block") / disk);
        account->SetDisks(DiskNumbersOf(disks));
    }
    writers_.SetAccount(account);
    writers_.Start(inProgress_);
    cycles_.ReadWritersFrom(&writers_);
    tally_.Clear();
    tally_.SetStallFloor(request.stallFloor);
    if (stacks_) stacks_->Clear();
    ++runNumber_;
    cycle_ = 0;
    stoppedFor_ = EndReason::Stopped;
    opened_ = true;
    return std::nullopt;
}

void RunSession::WarmUp() {
    VERIFY(opened_);
    cycles_.Prepare(*folder_, plan_.writeCount, unbuffered_);
}

std::optional<RunError> RunSession::RunCycles(RunObserver& observer) {
    VERIFY(opened_);
    std::optional<RecorderConsumer> recorderConsumer;
    std::array<SampleConsumer*, 1> consumers{};
    std::size_t consumerCount = 0;
    if (recorder_) consumers[consumerCount++] = &recorderConsumer.emplace(*recorder_, folders_.All());
    const CycleSettings settings{plan_.writeCount, plan_.sizeKilobytes,     sync_,
                                 runNumber_,       folders_.CurrentIndex(), unbuffered_};
    std::optional<RunError> failure = cycles_.RunCycles(
        *folder_, &lock_, settings, observer, {&tally_, {consumers.data(), consumerCount}}, cycle_ + 1);
    cycle_ = cycles_.LastCycle();
    return failure;
}

RunOutcome RunSession::Finish(std::optional<RunError> cycleError, RecorderAtFinish recorder) {
    VERIFY(opened_);
    lock_.Release(true);
    evidence_.Close();
    writers_.Stop();
    opened_ = false;
    folder_ = nullptr;
    std::optional<RunError> recorderError;
    if (recorder_) {
        recorderError =
            recorder == RecorderAtFinish::Close ? recorder_->CloseRecords() : recorder_->FlushRecords();
    }
    if (!cycleError) cycleError = std::move(recorderError);
    if (cycleError) return {EndReason::Error, std::move(cycleError)};
    return {stoppedFor_, std::nullopt};
}

std::optional<RunError> RunSession::FlushRecorder() {
    if (!recorder_) return std::nullopt;
    return recorder_->FlushRecords();
}

}  // namespace zarvel
