#include "measure/run.h"

#include <algorithm>
#include <chrono>

#include "base/clock.h"
#include "base/decimal_text.h"
#include "base/number.h"
#include "measure/sample_log.h"
#include "measure/test_files.h"

namespace zarvel {

std::string SettingRefusal::Message(std::string_view label) const {
    std::string message;
    for (std::string_view part :
         {std::string_view("\""), label, std::string_view("\" cannot be \""), std::string_view(text),
          std::string_view("\": it takes "), std::string_view(accepted), std::string_view(".")}) {
        message.append(part);
    }
    return message;
}

std::variant<RunPlan, SettingRefusal> PlanRun(std::string_view sizeText, std::string_view widthText) {
    const double width = ParseLeadingNumber(widthText);
    std::optional<RowCount> rows = RowCount::ForWidth(width);
    if (!rows) {
        return SettingRefusal{Setting::Width, std::string(widthText),
                              "a number of samples from 0 to " + DecimalText(ChartRows::kMaxRows - 1)};
    }
    std::optional<std::int32_t> writes = WriteCount(sizeText);
    if (!writes) {
        return SettingRefusal{Setting::Size, std::string(sizeText),
                              "a number of kilobytes from " + DecimalText(kMinSizeKilobytes) + " to " +
                                  DecimalText(kMaxSizeKilobytes) + " (0 or less writes empty files)"};
    }
    return RunPlan{width, *rows, *writes, ParseLeadingNumber(sizeText)};
}

Run::Run(RunWindow& window, std::filesystem::path folder) : window_(window), folders_{std::move(folder)} {}

void Run::LoadChart() {
    LayOutRows(window_.Rows(), kLoadWidth);
    laidWidth_ = kLoadWidth;
    window_.DrawChart();
}

void Run::SetFolder(const std::filesystem::path& folder) {
    if (active_) return;
    auto known = std::find(folders_.begin(), folders_.end(), folder);
    folder_ = static_cast<std::size_t>(known - folders_.begin());
    if (known == folders_.end()) folders_.push_back(folder);
}

void Run::StartRun() {
    if (active_) return;  // no run inside a run

    auto planned = PlanRun(window_.SizeText(), window_.WidthText());
    if (auto* refusal = std::get_if<SettingRefusal>(&planned)) {
        window_.ReportError(refusal->Message(window_.SettingLabel(refusal->setting)));
        return;
    }
    const RunPlan& plan = std::get<RunPlan>(planned);
    TestFolder opened;
    if (std::optional<FileError> folderError = opened.Open(Folder())) {
        window_.ReportError(FolderErrorMessage(*folderError));
        return;
    }
    lock_ = FolderLock(lockMethod_);
    if (std::optional<LockError> lockError = lock_.Take(opened)) {
        window_.ReportError(lockError->Message());
        return;
    }
    auto held = std::find_if(used_.begin(), used_.end(),
                             [&](const TestFolder& folder) { return folder.SameFolder(opened); });
    if (held == used_.end()) held = used_.insert(used_.end(), std::move(opened));
    const TestFolder& folder = *held;

    ChartRows& rows = window_.Rows();
    SetRowCount(rows, plan.rows);
    if (laidWidth_ != plan.width) {
        LayOutRows(rows, plan.width);
        laidWidth_ = plan.width;
        window_.DrawChart();
    }
    // Allocated and touched before the first clock reading, so that the first
    // sample carries no page faults of ours.
    channel_.Prepare();
    WarmUp(folder, plan);
    figures_.Clear();
    sizeKilobytes_ = plan.sizeKilobytes;
    ++runNumber_;
    logError_.reset();

    running_ = true;
    active_ = true;
    storeWanted_ = false;
    window_.SetInputsEnabled(false);
    std::optional<std::string> failure = Cycles(folder, plan);
    active_ = false;
    running_ = false;
    lock_.Release(true);

    if (std::optional<std::string> logError = FlushLog(); logError && !failure) failure = logError;
    if (!failure && logError_) failure = logError_;
    window_.DrawChart();
    if (storeWanted_) window_.CopyChart();
    if (failure) {
        window_.SetInputsEnabled(true);
        window_.ReportError(*failure);
    }
}

std::filesystem::path Run::WarmUpPath(const std::filesystem::path& folder) { return folder / kWarmUpName; }

void Run::WarmUp(const TestFolder& folder, const RunPlan& plan) {
    // The system's first file written from our buffer in a freshly started
    // program costs about twice the next ones (measured: the first sample of
    // the first run 1.8-2.1 times the run's median), in the copy out of our
    // pages and in the first pages, blocks and journal entries it takes for a
    // file. One untimed file of the run's size, in the test folder under our
    // lock, through the same channel and removed at once, pays that before the
    // first clock reading. Past kMaxWarmUpBytes the disk's own time dwarfs it.
    const auto bytes = static_cast<std::int64_t>(plan.writeCount) * kChunkBytes;
    if (bytes > kMaxWarmUpBytes) return;
    std::optional<FileError> warmUpError = WriteTestFile(channel_, folder, kWarmUpName, plan.writeCount);
    // A failure shows again, and is reported, at the first timed file.
    if (!warmUpError || warmUpError->Opened()) (void)DeleteTestFile(folder, kWarmUpName);
}

std::optional<std::string> Run::Cycles(const TestFolder& folder, const RunPlan& plan) {
    ChartRows& rows = window_.Rows();
    const auto folderNumber = static_cast<std::uint32_t>(folder_);
    long long n = 0;
    do {
        // The timed interval: the counter, the name, the open, the writes and
        // the close (and with sync the flush to the disk), nothing of the window.
        Clock::time_point t0 = Clock::now();
        ++n;
        std::string name = TestFileName(n);
        std::optional<FileError> writeError = WriteTestFile(channel_, folder, name, plan.writeCount, sync_);
        Clock::time_point t1 = Clock::now();
        if (writeError) {
            // A file this run could not open is not ours to delete.
            if (writeError->Opened() && window_.DeleteTicked()) (void)DeleteTestFile(folder, name);
            return FailureIn(folder, *writeError);
        }
        window_.PumpEvents({n, 1});

        Sample sample = ElapsedSeconds(t0, t1);
        SampleStamp stamp{
            std::chrono::system_clock::now(), runNumber_, n, plan.sizeKilobytes, folderNumber, sync_};
        figures_.Add(sample);
        if (log_) {
            if (std::optional<std::string> logError = log_->Add(RecordOf(stamp, sample))) return logError;
        }
        window_.PumpEvents({n, 2});

        PushSample(rows, sample, stamp);
        window_.RefreshChart();
        window_.PumpEvents({n, 3});

        if (window_.DeleteTicked()) {
            if (std::optional<FileError> deleteError = DeleteTestFile(folder, name)) {
                return FailureIn(folder, *deleteError);
            }
        }
        window_.PumpEvents({n, 4});

        // After the last pump and before the next clock reading, so that a
        // change during any pump of the cycle ends the run before its next
        // file; about 3 us here, outside the timed interval.
        if (std::optional<std::string> lost = FolderLost(folder)) return lost;
    } while (running_);
    return std::nullopt;
}

std::string Run::FailureIn(const TestFolder& folder, const FileError& error) {
    // A folder that was removed or moved makes its files fail too; say why.
    if (std::optional<FolderChange> change = folder.Check()) return change->Message();
    return error.Message();
}

std::optional<std::string> Run::FolderLost(const TestFolder& folder) {
    if (std::optional<FolderChange> change = folder.Check()) return change->Message();
    if (std::optional<LockError> lockError = lock_.Keep()) return lockError->Message();
    return std::nullopt;
}

SampleRecord Run::RecordOf(const SampleStamp& stamp, Sample seconds) const {
    return SampleRecord{stamp.when, stamp.run,           stamp.number,
                        seconds,    stamp.sizeKilobytes, folders_[stamp.folder],
                        stamp.sync};
}

std::optional<std::string> Run::FlushLog() {
    if (!log_) return std::nullopt;
    return log_->Flush();
}

void Run::StopAndStore() {
    running_ = false;
    window_.Rows().SetFootnote(window_.CommentText());
    if (std::optional<std::string> logError = FlushLog()) {
        if (active_) {
            logError_ = logError;
        } else {
            window_.ReportError(*logError);
        }
    }
    if (active_) {
        storeWanted_ = true;
    } else {
        window_.DrawChart();
        window_.CopyChart();
    }
    window_.SetInputsEnabled(true);
}

void Run::CleanUp(const TestFolder& folder) {
    FolderLock lock(lockMethod_);
    if (std::optional<LockError> lockError = lock.Take(folder)) {
        // Another Zarvel is testing it, or it cannot be locked. Only where a
        // link, a pipe or the like has taken the lock file's name do we go on
        // without the lock: no Zarvel can lock through that name, and one that
        // held the file before it was replaced ends its run at its next cycle.
        if (lockError->inUse || lockError->aboutFolder || lockError->error.refusal.empty()) return;
    }
    DeleteAllTestFiles(folder);
    DeleteOwnFile(folder, kWarmUpName);  // left only by a Zarvel killed mid-Start
    lock.Release(true);
}

void Run::Unload() {
    (void)FlushLog();
    // The folders the runs wrote in, by their descriptors, wherever they are now...
    for (const TestFolder& folder : used_) CleanUp(folder);
    // ...and, for leftovers of a Zarvel that was killed, each folder chosen
    // that no run wrote in, as its path names it now: never through a link.
    for (const std::filesystem::path& path : folders_) {
        auto written = [&](const TestFolder& folder) { return folder.Path() == path; };
        if (std::any_of(used_.begin(), used_.end(), written)) continue;
        TestFolder folder;
        if (!folder.Open(path)) CleanUp(folder);
    }
}

}  // namespace zarvel
