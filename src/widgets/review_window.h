#pragma once

#include <QTimer>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "chart/run_summary.h"
#include "engine/tally/run_tally.h"
#include "report/run_report.h"
#include "widgets/review_view.h"
#include "widgets/view_hooks.h"

class QComboBox;
class QLabel;
class QMimeData;
class QPushButton;

namespace zarvel {

class ComparisonDialog;
class DistributionDialog;
class ReviewView;
class StallsDialog;

// One run the review can show: its summary (not owned; it outlives the
// window or is replaced first), the folders its stamps' indexes name, and
// what a person calls it.
struct ReviewRun {
    QString name;     // "run 2 of /home/me/zarvel.csv", "the run in progress"
    QString context;  // where and how it tested, for the views' headings
    const RunSummary* summary = nullptr;
    std::vector<std::filesystem::path> folders;
    // The run's figures, for comparing it; none where they are not kept.
    const RunTally* tally = nullptr;
    double sizeKilobytes = 0;  // its test files' size setting, for its bytes a second
};

// What a comparison tells of `run` beside its tally: its size, and its wall
// time from its first sample's time to its last's end, as the terminal's
// comparison of its log has it.
RunFacts FactsOf(const ReviewRun& run);

// How a compared run is shown: in a view of its own under the first, or laid
// over the first in its view, aligned at their starts or their first stalls.
enum class CompareLayout { SideBySide, FromStarts, FromFirstStalls };

// The review: a run in a ReviewView, which zooms from the whole run to single
// samples, with a row of buttons over it: the whole run, zoom in and out,
// Stalls… and Distribution… over the span shown, Copy and Save picture… of
// the span (PNG, or SVG for a name ending in .svg), Save samples… of the
// span's samples as CSV with the log's columns (or an HdrHistogram log for a
// name ending in .hlog). A log with several runs gets a chooser of its runs, and a
// second chooser compares the run shown with another: that run in a view of
// its own under the first, and both distributions and figures side by side
// in a ComparisonDialog. A third chooser lays the other run over the first
// instead, from their starts or from their first stalls (CompareLayout), in
// the one view, B's times shifted so that those points coincide. A summary
// that grows (a live run, a log followed) is redrawn at most once a frame
// while the window shows.
//
// A chooser over the zoom's buttons shows the run as the band or as a
// heatmap, another draws the percentile lines over it in windows of 1 s, 10
// s, 1 min or a length that fits the zoom; under the view the worst window of
// each percentile is named, and a click on one zooms to it.
//
// Under ZARVEL_REVIEW_READOUT=1 every new readout goes to standard output
// too, "review readout: …", for the tests that drive the real program.
class ReviewWindow : public QWidget {
    Q_OBJECT

public:
    static constexpr int kFrameMilliseconds = 16;

    explicit ReviewWindow(ViewHooks hooks, QWidget* parent = nullptr);
    ~ReviewWindow() override;

    // The runs to choose from, showing `shown`; none shows an empty view.
    void SetRuns(std::vector<ReviewRun> runs, std::size_t shown = 0);
    void ShowRun(std::size_t index);
    std::size_t ShownRun() const { return shown_; }
    const std::vector<ReviewRun>& Runs() const { return runs_; }

    // Redraws now when the summary shown has grown; the window's timer does
    // this once a frame while it shows.
    void DrawIfDue();

    ReviewView& View() { return *view_; }
    // Compares the run shown with run `other` of Runs(); none ends it.
    void CompareWith(std::optional<std::size_t> other);
    std::optional<std::size_t> ComparedRun() const { return compared_; }
    ReviewView& ComparedView() { return *comparedView_; }
    ComparisonDialog* Comparison() { return comparison_; }
    // Shows the comparison as `layout`; a layout that cannot be had (a run
    // without a stall) leaves it side by side. The layout is kept for the
    // next comparison.
    void SetCompareLayout(CompareLayout layout);
    // The layout chosen, and the one shown now (side by side where the one
    // chosen cannot be had).
    CompareLayout ChosenLayout() const { return layout_; }
    CompareLayout ShownLayout() const;
    // Why `layout` cannot be had for the runs compared now ("B has no
    // stall"); empty when it can, or when nothing is compared.
    QString LayoutUnavailable(CompareLayout layout) const;

    // The span's samples as Save samples writes them, the log's header first.
    std::string SpanCsv() const;
    // The same samples as an HdrHistogram interval log (report/hdr_log.h),
    // which Save samples… writes to a name ending in .hlog.
    std::string SpanHdrLog() const;
    // Whether the span's samples are all kept one by one; else Stalls…,
    // Distribution… and Save samples… have the kept ones only.
    bool SpanKeptWhole() const;
    // "14:03:12.3 to 14:03:14.5 · 12,345 samples · 3 stalls", the times with
    // as many decimals as tell the span's ends apart.
    QString SpanText() const;
    // Which samples the views of the span have, "in the span 14:03:12.3 to
    // 14:03:14.5"; empty for the whole run.
    QString SpanWhere() const;
    // Whether the run shown has a sample; Copy and the saves wait for one.
    bool HasSamples() const;

    // The band or the heatmap; the percentile lines' windows (none: no lines).
    void ShowDisplay(ReviewView::Display display);
    void ShowPercentiles(std::optional<std::chrono::nanoseconds> length);
    // The text of the worst windows under the view, plain; and a click on
    // the worst window of percentile `which` (of kWindowPercentiles).
    QString WorstText() const;
    void GoToWorst(std::size_t which);

    void ShowStalls();
    void ShowDistribution();
    void Copy();
    void SavePicture();
    void SaveSamples();
    std::unique_ptr<QMimeData> ClipboardData();

    // The tally of the span's samples that the views show.
    const RunTally& SpanTally() const { return spanTally_; }

private:
    // The tally and the open views follow the span shown.
    void SpanChanged();
    void RefreshViews();
    ViewHooks SpanHooks();
    const ReviewRun* Shown() const;
    // Lays the compared run over the first, or puts it in its own view, as
    // the layout chosen can be had; and greys out the layouts that cannot.
    void ApplyLayout();
    void UpdateLayoutChoices();

    ViewHooks hooks_;
    std::vector<ReviewRun> runs_;
    std::size_t shown_ = 0;
    ReviewView* view_ = nullptr;
    ReviewView* comparedView_ = nullptr;
    QComboBox* runChooser_ = nullptr;
    QComboBox* compareChooser_ = nullptr;
    QComboBox* layoutChooser_ = nullptr;
    CompareLayout layout_ = CompareLayout::SideBySide;
    std::optional<CompareLayout> layoutShown_;
    long long overlayCountDrawn_ = -1;
    QComboBox* displayChooser_ = nullptr;
    QComboBox* percentilesChooser_ = nullptr;
    QLabel* worst_ = nullptr;
    void ShowWorst();
    std::optional<std::size_t> compared_;
    ComparisonDialog* comparison_ = nullptr;
    std::vector<QPushButton*> keeps_;  // Copy, Save picture…, Save samples…
    QLabel* status_ = nullptr;
    QLabel* readout_ = nullptr;
    QTimer frame_;
    QTimer spanSettled_;
    bool printReadout_ = false;
    long long countDrawn_ = -1;
    RunTally spanTally_;
    StallsDialog* stalls_ = nullptr;
    DistributionDialog* distribution_ = nullptr;
};

}  // namespace zarvel
