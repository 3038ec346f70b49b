#include "measure/run.h"

#include "base/clock.h"
#include "base/decimal_text.h"
#include "base/number.h"
#include "chart/sample_chart.h"
#include "measure/test_files.h"

namespace zarvel {
namespace {

std::string OutOfRange(std::string_view label, std::string_view text, std::string_view accepted) {
    std::string message;
    for (std::string_view part : std::initializer_list<std::string_view>{"\"", label, "\" cannot be \"", text,
                                                                         "\": it takes ", accepted, "."}) {
        message.append(part);
    }
    return message;
}

}  // namespace

std::variant<RunPlan, std::string> PlanRun(std::string_view sizeText, std::string_view widthText) {
    RunPlan plan;
    plan.width = ParseLeadingNumber(widthText);
    std::optional<std::int16_t> rows = RowsForWidth(plan.width);
    if (!rows || *rows < 1) {
        return OutOfRange(kWidthLabel, widthText,
                          "a number of samples from 0 to " + DecimalText(ChartRows::kMaxRows - 1));
    }
    plan.rowCount = *rows;
    std::optional<std::int32_t> writes = WriteCount(sizeText);
    if (!writes) {
        return OutOfRange(kSizeLabel, sizeText,
                          "a number of kilobytes up to " + DecimalText(kMaxSizeKilobytes));
    }
    plan.writeCount = *writes;
    return plan;
}

Run::Run(RunWindow& window, std::filesystem::path directory)
    : window_(window), directory_(std::move(directory)) {}

void Run::LoadChart() {
    if (auto refusal = LayOutRows(window_.Rows(), kLoadWidth)) {
        window_.ReportError(RefusalText(*refusal));
        return;
    }
    laidWidth_ = kLoadWidth;
    window_.RefreshChart();
}

void Run::StartRun() {
    if (active_) return;  // no run inside a run

    auto planned = PlanRun(window_.SizeText(), window_.WidthText());
    if (auto* message = std::get_if<std::string>(&planned)) {
        window_.ReportError(*message);
        return;
    }
    const RunPlan& plan = std::get<RunPlan>(planned);

    ChartRows& rows = window_.Rows();
    if (auto refusal = rows.SetRowCount(plan.rowCount)) {
        window_.ReportError(RefusalText(*refusal));
        return;
    }
    if (laidWidth_ != plan.width) {
        if (auto refusal = LayOutRows(rows, plan.width)) {
            window_.ReportError(RefusalText(*refusal));
            return;
        }
        laidWidth_ = plan.width;
        window_.RefreshChart();
    }

    running_ = true;
    active_ = true;
    window_.SetInputsEnabled(false);
    std::optional<std::string> failure = Cycles(plan);
    active_ = false;
    if (failure) {
        running_ = false;
        window_.SetInputsEnabled(true);
        window_.ReportError(*failure);
    }
}

std::optional<std::string> Run::Cycles(const RunPlan& plan) {
    const std::string chunk = ChunkText();
    FileChannel channel;
    ChartRows& rows = window_.Rows();
    long long n = 0;
    do {
        // The timed interval: the counter, the path, the open, the writes and
        // the close, and nothing of the window.
        Clock::time_point t0 = Clock::now();
        ++n;
        std::filesystem::path path = TestFilePath(directory_, n);
        std::optional<FileError> written = WriteTestFile(channel, path, plan.writeCount, chunk);
        Clock::time_point t1 = Clock::now();
        if (written) {
            if (window_.DeleteTicked()) DeleteTestFile(path);
            return written->Message();
        }
        window_.PumpEvents({n, 1});

        Sample sample = ElapsedSeconds(t0, t1);
        window_.PumpEvents({n, 2});

        if (auto refusal = PushSample(rows, sample)) return RefusalText(*refusal);
        window_.RefreshChart();
        window_.PumpEvents({n, 3});

        if (window_.DeleteTicked()) {
            if (auto deleted = DeleteTestFile(path)) return deleted->Message();
        }
        window_.PumpEvents({n, 4});
    } while (running_);
    return std::nullopt;
}

void Run::StopAndStore() {
    running_ = false;
    window_.StoreChart(window_.CommentText());
    window_.SetInputsEnabled(true);
}

void Run::Unload() const { DeleteAllTestFiles(directory_); }

}  // namespace zarvel
