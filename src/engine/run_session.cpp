#include "engine/run_session.h"

#include <variant>

#include "engine/file_system.h"
#include "report/sample_log.h"

namespace zarvel {

Run::Run(RunWindow& window, std::filesystem::path folder) : window_(window), folders_(std::move(folder)) {}

void Run::SetFolder(const std::filesystem::path& folder) {
    if (!inProgress_) folders_.Choose(folder);
}

void Run::StartRun() {
    if (inProgress_) return;  // no run inside a run

    auto planned = PlanRun(window_.SizeText(), window_.WidthText());
    if (auto* refusal = std::get_if<SettingRefusal>(&planned)) {
        window_.ReportError(refusal->Message(window_.SettingLabel(refusal->setting)));
        return;
    }
    const RunPlan& plan = std::get<RunPlan>(planned);
    const TestFolder* folder = nullptr;
    if (std::optional<FileError> folderError = folders_.OpenCurrent(folder)) {
        window_.ReportError(FolderErrorMessage(*folderError));
        return;
    }
    lock_ = FolderLock(folders_.Locking());
    if (std::optional<LockError> lockError = lock_.Take(*folder)) {
        window_.ReportError(lockError->Message());
        return;
    }

    if (log_) {
        if (std::optional<std::string> noteError =
                log_->NoteRun(runNumber_ + 1, folder->Path(), FindFileSystem(folder->Path()).FullText(),
                              plan.sizeKilobytes, sync_, unbuffered_)) {
            lock_.Release();
            window_.ReportError(*noteError);
            return;
        }
    }

    inProgress_ = true;
    window_.ReadyChart(plan.width, plan.rows);
    cycles_.Prepare(*folder, plan.writeCount, unbuffered_);
    tally_.Clear();
    sizeKilobytes_ = plan.sizeKilobytes;
    ++runNumber_;
    logError_.reset();
    storeWanted_ = false;
    window_.SetInputsEnabled(false);

    const RunKeepers keepers(tally_, log_, folders_.All());
    const CycleSettings settings{plan.writeCount, plan.sizeKilobytes,      sync_,
                                 runNumber_,      folders_.CurrentIndex(), unbuffered_};
    std::optional<std::string> failure =
        cycles_.Go(*folder, &lock_, settings, window_, {keepers.All(), &window_});
    lock_.Release(true);

    if (std::optional<std::string> logError = FlushLog(); logError && !failure) failure = logError;
    if (!failure && logError_) failure = logError_;
    window_.DrawChart();
    if (storeWanted_) window_.CopyChart();
    inProgress_ = false;
    if (failure) {
        window_.SetInputsEnabled(true);
        window_.ReportError(*failure);
    }
}

std::optional<std::string> Run::FlushLog() {
    if (!log_) return std::nullopt;
    return log_->Flush();
}

void Run::StopAndStore() {
    cycles_.Stop();
    window_.SetFootnote(window_.CommentText());
    if (std::optional<std::string> logError = FlushLog()) {
        if (inProgress_) {
            logError_ = logError;
        } else {
            window_.ReportError(*logError);
        }
    }
    if (inProgress_) {
        storeWanted_ = true;
    } else {
        window_.DrawChart();
        window_.CopyChart();
    }
    window_.SetInputsEnabled(true);
}

std::optional<std::string> Run::Unload() {
    std::optional<std::string> logError = FlushLog();
    folders_.CleanUp();
    return logError;
}

}  // namespace zarvel
