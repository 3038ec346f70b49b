#include "measure/run.h"

#include <algorithm>
#include <chrono>

#include "base/clock.h"
#include "base/decimal_text.h"
#include "base/number.h"
#include "measure/sample_log.h"
#include "measure/test_files.h"
#include "measure/warm_up.h"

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
    if (std::optional<LockError> lockError = lock_.Take(Folder())) {
        window_.ReportError(lockError->Message());
        return;
    }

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
    WarmUp(plan);
    figures_.Clear();
    sizeKilobytes_ = plan.sizeKilobytes;
    ++runNumber_;
    logError_.reset();

    running_ = true;
    active_ = true;
    storeWanted_ = false;
    window_.SetInputsEnabled(false);
    std::optional<std::string> failure = Cycles(plan);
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

std::filesystem::path Run::WarmUpPath(const std::filesystem::path& folder) {
    return folder / ".zarvel-warm-up.raw";
}

void Run::WarmUp(const RunPlan& plan) {
    // The first files written after a pause cost more than the later ones,
    // and not only the first: in a freshly started process a plain C loop's
    // first file (create, one write of 2000 kB, close) took 16-30 times its
    // run's median, after one untimed file 1.45-1.56 times, after two
    // 1.24-1.28, after four 1.14-1.22; our first sample after one untimed
    // file 1.25 offscreen and 1.42 in an X window (cycle_bench, medians of
    // nine fresh processes). It is the system warming to a run's files, its
    // page cache, file system and the processor's caches. So untimed files of
    // the run's size, in the test folder under our lock, through the same
    // channel and each removed at once, go until two in a row agree, before
    // the first clock reading: the first sample is then 1.09 and 1.17 times
    // the median, as the plain loop's with the same warm-up (1.16 and 1.18).
    // Past kMaxWarmUpBytes the disk's own time dwarfs it. Never with the
    // flush to the disk: its 5-6 ms a file would swamp what this is about.
    const auto bytes = static_cast<std::int64_t>(plan.writeCount) * kChunkBytes;
    const std::filesystem::path path = WarmUpPath(Folder());
    auto writeOne = [&] {
        Clock::time_point t0 = Clock::now();
        std::optional<FileError> error = WriteTestFile(channel_, path, plan.writeCount);
        Clock::time_point t1 = Clock::now();
        if (!error || error->Opened()) (void)DeleteTestFile(path);
        return WarmUpFile{std::chrono::duration<double>(t1 - t0).count(), std::move(error)};
    };
    // A failure ends the warm-up; it shows again, and is reported, at the first timed file.
    (void)WarmUpUntilSteady(bytes, writeOne, {.maxFileBytes = kMaxWarmUpBytes});
}

std::optional<std::string> Run::Cycles(const RunPlan& plan) {
    ChartRows& rows = window_.Rows();
    const auto folder = static_cast<std::uint32_t>(folder_);
    const std::filesystem::path& directory = Folder();
    long long n = 0;
    do {
        // The timed interval: the counter, the path, the open, the writes and
        // the close (and with sync the flush to the disk), nothing of the window.
        Clock::time_point t0 = Clock::now();
        ++n;
        std::filesystem::path path = TestFilePath(directory, n);
        std::optional<FileError> writeError = WriteTestFile(channel_, path, plan.writeCount, sync_);
        Clock::time_point t1 = Clock::now();
        if (writeError) {
            // A file this run could not open is not ours to delete.
            if (writeError->Opened() && window_.DeleteTicked()) (void)DeleteTestFile(path);
            return writeError->Message();
        }
        window_.PumpEvents({n, 1});

        Sample sample = ElapsedSeconds(t0, t1);
        RowStamp stamp{std::chrono::system_clock::now(), runNumber_, n, plan.sizeKilobytes, folder, sync_};
        figures_.Add(sample);
        if (log_) {
            if (std::optional<std::string> logError = log_->Add(RecordOf(stamp, sample))) return logError;
        }
        window_.PumpEvents({n, 2});

        PushSample(rows, sample, stamp);
        window_.RefreshChart();
        window_.PumpEvents({n, 3});

        if (window_.DeleteTicked()) {
            if (std::optional<FileError> deleteError = DeleteTestFile(path)) return deleteError->Message();
        }
        window_.PumpEvents({n, 4});
    } while (running_);
    return std::nullopt;
}

SampleRecord Run::RecordOf(const RowStamp& stamp, Sample seconds) const {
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

void Run::Unload() {
    (void)FlushLog();
    for (const std::filesystem::path& folder : folders_) {
        FolderLock lock;
        if (lock.Take(folder)) continue;  // another Zarvel is testing it, or it cannot be locked
        DeleteAllTestFiles(folder);
        (void)DeleteTestFile(WarmUpPath(folder));  // left only by a Zarvel killed mid-Start
        lock.Release(true);
    }
}

}  // namespace zarvel
