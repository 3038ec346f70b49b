/*
 * Holds a list of runs, shows one in a ReviewView and may compare it with a second, either in a
 * second view below it (side by side) or laid over the first as an overlay shifted by AlignRuns. A
 * frame timer polls the runs' sample counts (DrawIfDue) and redraws the views, the layout choices
 * and the status line only when a count has moved. The view's span changes go to SpanChanged,
 * which updates the status, the worst-window links and the buttons, and starts a single-shot timer
 * whose RefreshViews rebuilds spanTally_ from the span's samples for the Stalls and Distribution
 * dialogs. Copy, Save picture and Save samples all work on the span shown, through the hooks given
 * at construction.
 */
#include "widgets/review_window.h"

#include <qcustomplot.h>
#include <QApplication>
#include <QBoxLayout>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QFontMetrics>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QStandardItemModel>

#include <algorithm>
#include <array>
#include <cstdio>

#include "base/local_time.h"
#include "chart/run_alignment.h"
#include "engine/files/save_file.h"
#include "report/hdr_log.h"
#include "report/sample_log.h"
#include "widgets/comparison_dialog.h"
#include "widgets/distribution_dialog.h"
#include "widgets/document_picture.h"
#include "widgets/qt_text.h"
#include "widgets/review_view.h"
#include "widgets/stalls_dialog.h"
#include "widgets/view_hooks.h"

namespace zarvel {
namespace {

// A span's tally is made afresh this long after the span last moved, while
// Stalls… or Distribution… shows.
constexpr int kSettleMilliseconds = 150;
// A chooser of runs is as wide as this many characters of a run's name.
constexpr int kChooserCharacters = 22;
// Room beside a plot's line of text: its margins, and a little more.
constexpr int kContextMargins = 24;

// The layouts of a comparison in the order of their chooser, with their names.
constexpr std::array kLayouts{CompareLayout::SideBySide, CompareLayout::FromStarts,
                              CompareLayout::FromFirstStalls};

// Each layout's text in the chooser; the empty string after the switch is reached only by a value
// outside the enum.
QString LayoutName(CompareLayout layout) {
    switch (layout) {
        case CompareLayout::SideBySide:
            return QStringLiteral("Side by side");
        case CompareLayout::FromStarts:
            return QStringLiteral("Overlaid from their starts");
        case CompareLayout::FromFirstStalls:
            return QStringLiteral("Overlaid from their first stalls");
    }
    return {};
}

// SideBySide also maps to Starts, but no caller aligns for SideBySide: LayoutUnavailable returns
// before aligning and ApplyLayout skips it.
AlignPoint PointOf(CompareLayout layout) {
    return layout == CompareLayout::FromFirstStalls ? AlignPoint::FirstStalls : AlignPoint::Starts;
}

// "A · run 1 of a.csv · started 2026-12-17 10:20:30.000".
QString LegendLine(const QString& letter, const ReviewRun& run) {
    // The start time is added only when the run has a summary with a first sample, so a run with
    // no samples yet gives just its letter and name.
    QString line = QStringLiteral("%1 · %2").arg(letter, run.name);
    if (run.summary && run.summary->First())
        line += QStringLiteral(" · started %1").arg(ToQString(LocalDateTimeText(*run.summary->First())));
    return line;
}

// autoDefault is off so that Enter in the window presses no button, and TabFocus means a click
// does not take keyboard focus from the view, whose keys for zoom and pan keep working.
QPushButton* Button(const QString& text, const char* name, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoDefault(false);
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

}  // namespace

// The run's wall time is from the first sample's stamp to the last one's, plus the last sample's
// own seconds: first at 0 s, last at 5 s taking 0.5 s gives 5.5 s. Without a summary or a sample
// only the size is set.
RunFacts FactsOf(const ReviewRun& run) {
    RunFacts facts;
    facts.sizeKilobytes = run.sizeKilobytes;
    if (!run.summary) return facts;
    const std::optional<RunSummary::TimePoint> first = run.summary->First();
    const std::optional<RunSummary::TimePoint> last = run.summary->Last();
    if (!first || !last) return facts;
    // The window [last, last plus one tick) holds just the samples stamped at the last time; the
    // last one returned gives the duration, and none gives 0.
    const std::vector<JudgedSample> ending =
        run.summary->SamplesIn(*last, *last + RunSummary::TimePoint::duration(1));
    const double lastSeconds = ending.empty() ? 0.0 : static_cast<double>(ending.back().sample.seconds);
    facts.wallSeconds = std::chrono::duration<double>(*last - *first).count() + lastSeconds;
    return facts;
}

ReviewWindow::ReviewWindow(ViewHooks hooks, QWidget* parent)
    : QWidget(parent, Qt::Window), hooks_(std::move(hooks)) {
    setWindowTitle(QStringLiteral("Review · Zarvel"));
    setObjectName(QStringLiteral("Review"));
    // When this environment variable is "1", each non-empty readout is also printed to standard
    // output.
    printReadout_ = qEnvironmentVariable("ZARVEL_REVIEW_READOUT") == QLatin1String("1");

    view_ = new ReviewView(this);
    view_->setObjectName(QStringLiteral("ReviewView"));
    runChooser_ = new QComboBox(this);
    runChooser_->setObjectName(QStringLiteral("Run"));
    runChooser_->setAccessibleName(QStringLiteral("Run"));
    compareChooser_ = new QComboBox(this);
    compareChooser_->setObjectName(QStringLiteral("CompareWith"));
    compareChooser_->setAccessibleName(QStringLiteral("Compare with"));
    layoutChooser_ = new QComboBox(this);
    layoutChooser_->setObjectName(QStringLiteral("CompareAs"));
    layoutChooser_->setAccessibleName(QStringLiteral("Compare as"));
    // Items go in kLayouts order, so a row of this chooser is an index into kLayouts; the
    // activated handler and UpdateLayoutChoices rely on that.
    for (CompareLayout layout : kLayouts) layoutChooser_->addItem(LayoutName(layout));
    // A run's name may be long ("run 12 of /home/me/logs/zarvel.csv"): the
    // choosers do not widen the window past the screen for it, nor does a
    // layout's reason that it cannot be had.
    for (QComboBox* chooser : {runChooser_, compareChooser_, layoutChooser_}) {
        chooser->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        chooser->setMinimumContentsLength(kChooserCharacters);
    }
    // The second view stays hidden until a comparison is shown side by side.
    comparedView_ = new ReviewView(this);
    comparedView_->setObjectName(QStringLiteral("ComparedView"));
    comparedView_->hide();
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("Span"));
    readout_ = new QLabel(this);
    readout_->setObjectName(QStringLiteral("Readout"));
    displayChooser_ = new QComboBox(this);
    displayChooser_->setObjectName(QStringLiteral("Display"));
    displayChooser_->setAccessibleName(QStringLiteral("Show the run as"));
    displayChooser_->addItem(QStringLiteral("Band"));
    displayChooser_->addItem(QStringLiteral("Heatmap"));
    displayChooser_->setToolTip(
        QStringLiteral("The band spans each column's least to largest sample; the heatmap colours each "
                       "cell of time and value by how many samples fell in it"));
    percentilesChooser_ = new QComboBox(this);
    percentilesChooser_->setObjectName(QStringLiteral("Percentiles"));
    percentilesChooser_->setAccessibleName(QStringLiteral("Percentile lines"));
    percentilesChooser_->addItem(QStringLiteral("No percentile lines"));
    percentilesChooser_->addItem(QStringLiteral("p50, p99, p99.9 over 1 s"));
    percentilesChooser_->addItem(QStringLiteral("p50, p99, p99.9 over 10 s"));
    percentilesChooser_->addItem(QStringLiteral("p50, p99, p99.9 over 1 min"));
    percentilesChooser_->addItem(QStringLiteral("p50, p99, p99.9 fitting the zoom"));
    worst_ = new QLabel(this);
    worst_->setObjectName(QStringLiteral("WorstWindows"));
    worst_->setTextFormat(Qt::RichText);
    worst_->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    worst_->hide();
    readout_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The readout of two runs laid one over the other is long: it is cut at
    // the window's edge rather than widening the window past the screen.
    readout_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    QPushButton* whole = Button(QStringLiteral("Whole run"), "WholeRun", this);
    QPushButton* zoomIn = Button(QStringLiteral("Zoom in"), "ZoomIn", this);
    QPushButton* zoomOut = Button(QStringLiteral("Zoom out"), "ZoomOut", this);
    QPushButton* stalls = Button(QStringLiteral("Stalls…"), "Stalls", this);
    QPushButton* distribution = Button(QStringLiteral("Distribution…"), "Distribution", this);
    QPushButton* copy = Button(QStringLiteral("Copy"), "Copy", this);
    QPushButton* picture = Button(QStringLiteral("Save picture…"), "SavePicture", this);
    QPushButton* samples = Button(QStringLiteral("Save samples…"), "SaveSamples", this);
    // These need a sample to act on; DrawIfDue and SpanChanged enable them from HasSamples.
    keeps_ = {copy, picture, samples};
    // Nothing to copy or save until a run with a sample is shown.
    for (QPushButton* button : keeps_) button->setEnabled(false);

    // The choosers in a row of their own, over the buttons, so that the
    // window is no wider than its buttons for them.
    auto* choosers = new QHBoxLayout;
    choosers->addWidget(displayChooser_);
    choosers->addWidget(percentilesChooser_);
    choosers->addWidget(runChooser_);
    choosers->addWidget(compareChooser_);
    choosers->addWidget(layoutChooser_);
    choosers->addStretch();
    auto* buttons = new QHBoxLayout;
    for (QPushButton* button : {whole, zoomIn, zoomOut}) buttons->addWidget(button);
    buttons->addSpacing(12);
    for (QPushButton* button : {stalls, distribution}) buttons->addWidget(button);
    buttons->addSpacing(12);
    for (QPushButton* button : {copy, picture, samples}) buttons->addWidget(button);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(choosers);
    layout->addLayout(buttons);
    layout->addWidget(view_, 1);
    layout->addWidget(comparedView_, 1);
    layout->addWidget(worst_);
    layout->addWidget(readout_);
    layout->addWidget(status_);
    // SetRuns shows the run and compare choosers only for more than one run; the layout chooser
    // shows only while comparing.
    runChooser_->hide();
    compareChooser_->hide();
    layoutChooser_->hide();

    connect(whole, &QPushButton::clicked, view_, &ReviewView::ShowWhole);
    connect(zoomIn, &QPushButton::clicked, view_, [this] {
        const QRect plot = view_->PlotArea();
        // The zoom buttons zoom about the middle of the plot, as + and − do.
        view_->ZoomAbout(ReviewView::kZoomStep, plot.left() + plot.width() / 2.0);
    });
    connect(zoomOut, &QPushButton::clicked, view_, [this] {
        const QRect plot = view_->PlotArea();
        view_->ZoomAbout(1 / ReviewView::kZoomStep, plot.left() + plot.width() / 2.0);
    });
    connect(displayChooser_, &QComboBox::activated, this, [this](int index) {
        // Row 1 is the heatmap and any other row the band, in the order the items were added.
        ShowDisplay(index == 1 ? ReviewView::Display::Heatmap : ReviewView::Display::Band);
    });
    connect(percentilesChooser_, &QComboBox::activated, this, [this](int index) {
        using std::chrono::seconds;
        // Rows follow the items added above; row 0, No percentile lines, falls to the default.
        switch (index) {
            case 1:
                ShowPercentiles(seconds(1));
                break;
            case 2:
                ShowPercentiles(seconds(10));
                break;
            case 3:
                ShowPercentiles(seconds(60));
                break;
            case 4:
                ShowPercentiles(ReviewView::kFitsZoom);
                break;
            default:
                ShowPercentiles(std::nullopt);
                break;
        }
    });
    connect(worst_, &QLabel::linkActivated, this, [this](const QString& link) {
        // The link is the percentile's index that ShowWorst wrote as its href; a non-number or
        // negative one is ignored and GoToWorst checks the upper bound.
        bool number = false;
        const int which = link.toInt(&number);
        if (number && which >= 0) GoToWorst(static_cast<std::size_t>(which));
    });
    connect(stalls, &QPushButton::clicked, this, &ReviewWindow::ShowStalls);
    connect(distribution, &QPushButton::clicked, this, &ReviewWindow::ShowDistribution);
    connect(copy, &QPushButton::clicked, this, &ReviewWindow::Copy);
    connect(picture, &QPushButton::clicked, this, &ReviewWindow::SavePicture);
    connect(samples, &QPushButton::clicked, this, &ReviewWindow::SaveSamples);
    connect(runChooser_, &QComboBox::activated, this, [this](int index) {
        if (index >= 0) ShowRun(static_cast<std::size_t>(index));
    });
    connect(compareChooser_, &QComboBox::activated, this, [this](int index) {
        // The first item compares with nothing; the rest are the runs.
        CompareWith(index > 0 ? std::optional(static_cast<std::size_t>(index - 1)) : std::nullopt);
    });
    connect(layoutChooser_, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < static_cast<int>(kLayouts.size()))
            SetCompareLayout(kLayouts[static_cast<std::size_t>(index)]);
    });
    connect(comparedView_, &ReviewView::readoutChanged, this, [this](const QString& readout) {
        // The compared view's readout takes the shared label with a prefix; an empty one, when the
        // pointer leaves, leaves the last text.
        if (!readout.isEmpty()) readout_->setText(QStringLiteral("Compared: ") + readout);
    });
    connect(view_, &ReviewView::spanChanged, this, &ReviewWindow::SpanChanged);
    connect(view_, &ReviewView::readoutChanged, this, [this](const QString& readout) {
        // A single space, as set at construction, keeps a line of text in the label when the
        // pointer is off the plot.
        readout_->setText(readout.isEmpty() ? QStringLiteral(" ") : readout);
        if (printReadout_ && !readout.isEmpty()) {
            std::printf("review readout: %s\n", readout.toUtf8().constData());
            std::fflush(stdout);
        }
    });
    auto* closeKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_W), this);
    connect(closeKey, &QShortcut::activated, this, &QWidget::close);

    // The frame timer runs for the window's life; DrawIfDue returns early when no count has moved.
    frame_.setInterval(kFrameMilliseconds);
    connect(&frame_, &QTimer::timeout, this, &ReviewWindow::DrawIfDue);
    frame_.start();
    // SpanChanged does not restart this timer while it runs, so a burst of moves gives one tally,
    // 150 ms after the first move of the burst.
    spanSettled_.setSingleShot(true);
    spanSettled_.setInterval(kSettleMilliseconds);
    connect(&spanSettled_, &QTimer::timeout, this, &ReviewWindow::RefreshViews);

    readout_->setText(QStringLiteral(" "));
    resize(1000, 560);
    // The view has focus at once, so its arrow, zoom and Home keys work without a click.
    view_->setFocus();
}

ReviewWindow::~ReviewWindow() = default;

void ReviewWindow::SetRuns(std::vector<ReviewRun> runs, std::size_t shown) {
    // The comparison is dropped before runs_ is replaced, so compared_ never holds an index into
    // the new list that came from the old one.
    CompareWith(std::nullopt);
    runs_ = std::move(runs);
    runChooser_->clear();
    compareChooser_->clear();
    compareChooser_->addItem(QStringLiteral("Compare with…"));
    for (const ReviewRun& run : runs_) {
        runChooser_->addItem(run.name);
        compareChooser_->addItem(run.name);
    }
    runChooser_->setVisible(runs_.size() > 1);
    compareChooser_->setVisible(runs_.size() > 1);
    // The index asked for is clamped to the last run; an empty list gives 0, which Shown treats as
    // no run since 0 is not below the size.
    ShowRun(std::min(shown, runs_.empty() ? 0 : runs_.size() - 1));
}

void ReviewWindow::ShowRun(std::size_t index) {
    // A run cannot be compared with itself, so showing the compared run ends the comparison.
    if (compared_ && *compared_ == index) CompareWith(std::nullopt);
    shown_ = index;
    const ReviewRun* run = Shown();
    if (run) runChooser_->setCurrentIndex(static_cast<int>(index));
    setWindowTitle(run ? QStringLiteral("Review of %1 · Zarvel").arg(run->name)
                       : QStringLiteral("Review · Zarvel"));
    view_->SetSummary(run ? run->summary : nullptr);
    // The count is taken now so that DrawIfDue redraws only once this run grows; -1 stands for no
    // summary.
    countDrawn_ = run && run->summary ? run->summary->Count() : -1;
    // A comparison goes on with the run now shown.
    if (compared_) CompareWith(compared_);
    SpanChanged();
}

// Null for any index past the list, including every index of an empty list.
const ReviewRun* ReviewWindow::Shown() const { return shown_ < runs_.size() ? &runs_[shown_] : nullptr; }

void ReviewWindow::DrawIfDue() {
    const ReviewRun* run = Shown();
    if (!run || !run->summary) return;
    // The compared view is told each frame; the checks below decide what else is redrawn.
    comparedView_->SummaryChanged();
    // A run laid over the first redraws the view as it grows, and may bring
    // the first stall that a layout waits for.
    const long long overlayCount =
        compared_ && runs_[*compared_].summary ? runs_[*compared_].summary->Count() : -1;
    // Either run's growth may bring the first stall that FromFirstStalls needs, so the layout
    // choices are checked whenever either count moves.
    if (overlayCount != overlayCountDrawn_ || run->summary->Count() != countDrawn_) UpdateLayoutChoices();
    // B is drawn inside the main view when overlaid, so B's growth redraws that view too.
    if (overlayCount != overlayCountDrawn_) {
        overlayCountDrawn_ = overlayCount;
        view_->SummaryChanged();
    }
    // From here only A's growth matters: with counts A 100 to 120 and B unchanged, the layouts are
    // checked, the overlay step is skipped and this part redraws and updates status, worst links
    // and buttons.
    if (run->summary->Count() == countDrawn_) return;
    countDrawn_ = run->summary->Count();
    view_->SummaryChanged();
    status_->setText(SpanText());
    ShowWorst();
    for (QPushButton* button : keeps_) button->setEnabled(HasSamples());
}

void ReviewWindow::CompareWith(std::optional<std::size_t> other) {
    // The old dialog is deleted first on every path; deleting a null pointer does nothing.
    delete comparison_;
    comparison_ = nullptr;
    // No run, an index past the list or the run already shown all end the comparison and return to
    // a single view.
    if (!other || *other >= runs_.size() || *other == shown_) {
        compared_.reset();
        comparedView_->SetSummary(nullptr);
        comparedView_->hide();
        compareChooser_->setCurrentIndex(0);
        layoutChooser_->hide();
        ApplyLayout();
        return;
    }
    compared_ = other;
    compareChooser_->setCurrentIndex(static_cast<int>(*other) + 1);
    const ReviewRun& run = runs_[*other];
    comparedView_->SetSummary(run.summary);
    comparedView_->SetCaption(run.name);
    layoutChooser_->show();
    // B's count is recorded now so that DrawIfDue does not take the new comparison for growth on
    // its next frame.
    overlayCountDrawn_ = run.summary ? run.summary->Count() : -1;
    ApplyLayout();
    // The dialog opens only when both runs have a tally.
    if (const ReviewRun* shown = Shown(); shown && shown->tally && run.tally) {
        comparison_ = new ComparisonDialog(*shown->tally, shown->name, *run.tally, run.name, this);
        // The lambdas hold copies of both ReviewRun values rather than references into runs_,
        // which SetRuns replaces.
        comparison_->SetFacts([first = *shown] { return FactsOf(first); },
                              [second = run] { return FactsOf(second); });
        PlaceBeside(comparison_, this);
        comparison_->show();
    }
}

// An empty string means the layout can be shown; otherwise it is AlignRuns' reason, put after the
// layout's name in the chooser. SideBySide is always available, and so is every layout while there
// is nothing to align.
QString ReviewWindow::LayoutUnavailable(CompareLayout layout) const {
    const ReviewRun* shown = Shown();
    if (layout == CompareLayout::SideBySide || !compared_ || !shown || !shown->summary ||
        !runs_[*compared_].summary)
        return {};
    const AlignmentOrReason aligned =
        AlignRuns(*shown->summary, "A", *runs_[*compared_].summary, "B", PointOf(layout));
    return ToQString(aligned.reason);
}

CompareLayout ReviewWindow::ShownLayout() const {
    // The layout chosen when it can be had, else side by side: choosing first stalls before B has
    // a stall shows side by side, while layout_ keeps the choice until the stall comes.
    return compared_ && LayoutUnavailable(layout_).isEmpty() ? layout_ : CompareLayout::SideBySide;
}

void ReviewWindow::SetCompareLayout(CompareLayout layout) {
    layout_ = layout;
    ApplyLayout();
}

void ReviewWindow::UpdateLayoutChoices() {
    // A QComboBox's own model is a QStandardItemModel, whose items can be disabled; with another
    // model the rows keep only their text and tooltip.
    auto* model = qobject_cast<QStandardItemModel*>(layoutChooser_->model());
    for (std::size_t i = 0; i < kLayouts.size(); ++i) {
        const QString reason = LayoutUnavailable(kLayouts[i]);
        const QString text = reason.isEmpty()
                                 ? LayoutName(kLayouts[i])
                                 : QStringLiteral("%1 (%2)").arg(LayoutName(kLayouts[i]), reason);
        const int row = static_cast<int>(i);
        // The text is set only when it differs, since this runs on each frame that a count moves.
        if (layoutChooser_->itemText(row) != text) layoutChooser_->setItemText(row, text);
        layoutChooser_->setItemData(row, reason.isEmpty() ? QVariant() : QVariant(reason), Qt::ToolTipRole);
        if (model && model->item(row)) model->item(row)->setEnabled(reason.isEmpty());
    }
    // The current row is the layout shown, not the one chosen; find always succeeds, as
    // ShownLayout returns one of kLayouts.
    layoutChooser_->setCurrentIndex(
        static_cast<int>(std::ranges::find(kLayouts, ShownLayout()) - kLayouts.begin()));
    // The first stall of a growing run turns the layout chosen on.
    if (compared_ && layoutShown_ != ShownLayout()) ApplyLayout();
}

void ReviewWindow::ApplyLayout() {
    const ReviewRun* shown = Shown();
    // Without a comparison only the overlay is removed; CompareWith hides the second view itself.
    if (!compared_ || !shown || !shown->summary) {
        layoutShown_.reset();
        view_->SetOverlay(std::nullopt);
        return;
    }
    const ReviewRun& other = runs_[*compared_];
    const CompareLayout layout = ShownLayout();
    layoutShown_ = layout;
    std::optional<RunAlignment> alignment;
    if (layout != CompareLayout::SideBySide && other.summary)
        alignment = AlignRuns(*shown->summary, "A", *other.summary, "B", PointOf(layout)).alignment;
    // No alignment, for side by side or a run without a summary, shows B in the second view; an
    // alignment lays B over A with the alignment's shift and a legend.
    if (!alignment) {
        view_->SetOverlay(std::nullopt);
        comparedView_->show();
    } else {
        comparedView_->hide();
        view_->SetOverlay(ReviewView::Overlay{.summary = other.summary,
                                              .shift = alignment->shift,
                                              .legendA = LegendLine(QStringLiteral("A"), *shown),
                                              .legendB = LegendLine(QStringLiteral("B"), other),
                                              .alignment = ToQString(AlignmentText(*alignment))});
    }
    UpdateLayoutChoices();
}

bool ReviewWindow::SpanKeptWhole() const {
    const ReviewRun* run = Shown();
    // True with no run or summary, so nothing warns of samples not kept.
    return !run || !run->summary || run->summary->KeptWhole(view_->From(), view_->To());
}

QString ReviewWindow::SpanText() const {
    const ReviewRun* run = Shown();
    if (!run || !run->summary || run->summary->Count() == 0) return QStringLiteral("No samples");
    long long count = 0, stalls = 0;
    // Counts come from the columns the view holds now, so they are of the span shown; numbers use
    // the default locale's grouping, and a count of 1 is singular.
    for (const SummaryColumn& column : view_->Columns()) {
        count += column.count;
        stalls += column.stalls;
    }
    const QLocale locale;
    const auto [from, to] = SpanEndsText(view_->From(), view_->To());
    QString text = QStringLiteral("%1 to %2 · %3 · %4")
                       .arg(ToQString(from), ToQString(to),
                            count == 1 ? QStringLiteral("1 sample")
                                       : QStringLiteral("%1 samples").arg(locale.toString(count)),
                            stalls == 0   ? QStringLiteral("no stalls")
                            : stalls == 1 ? QStringLiteral("1 stall")
                                          : QStringLiteral("%1 stalls").arg(locale.toString(stalls)));
    if (view_->ShowsWhole()) text += QStringLiteral(" · the whole run");
    // The summary keeps only some of its samples one by one; this says the span reaches past them.
    if (!SpanKeptWhole()) text += QStringLiteral(" · not every sample of the span is kept one by one");
    return text;
}

bool ReviewWindow::HasSamples() const {
    const ReviewRun* run = Shown();
    return run && run->summary && run->summary->Count() > 0;
}

void ReviewWindow::ShowDisplay(ReviewView::Display display) {
    // The chooser is set too, for calls made from code; both views show the same display.
    displayChooser_->setCurrentIndex(display == ReviewView::Display::Heatmap ? 1 : 0);
    view_->SetDisplay(display);
    comparedView_->SetDisplay(display);
}

void ReviewWindow::ShowPercentiles(std::optional<std::chrono::nanoseconds> length) {
    int index = 0;
    if (length) {
        using std::chrono::seconds;
        // Each length maps back to the chooser row that the constructor added for it; both views
        // take the same windows and the worst links are read again.
        index = *length == seconds(1)              ? 1
                : *length == seconds(10)           ? 2
                : *length == seconds(60)           ? 3
                : *length == ReviewView::kFitsZoom ? 4
                                                   : 0;
    }
    percentilesChooser_->setCurrentIndex(index);
    view_->SetPercentileWindows(length);
    comparedView_->SetPercentileWindows(length);
    ShowWorst();
}

QString ReviewWindow::WorstText() const {
    QStringList parts;
    // The worst texts of every percentile that has one, joined on a line.
    for (std::size_t p = 0; p < kWindowPercentiles.size(); ++p) {
        const QString text = view_->WorstText(p);
        if (!text.isEmpty()) parts << text;
    }
    return parts.join(QStringLiteral(" · "));
}

void ReviewWindow::ShowWorst() {
    QStringList links;
    for (std::size_t p = 0; p < kWindowPercentiles.size(); ++p) {
        const QString text = view_->WorstText(p);
        if (!text.isEmpty())
            links << QStringLiteral("<a href=\"%1\">%2</a>").arg(p).arg(text.toHtmlEscaped());
    }
    worst_->setText(links.join(QStringLiteral(" · ")));
    // The label is hidden when no percentile has a worst window.
    worst_->setVisible(!links.isEmpty());
}

void ReviewWindow::GoToWorst(std::size_t which) {
    // An index past kWindowPercentiles is ignored; otherwise the view zooms to that window, when
    // there is one.
    if (which >= kWindowPercentiles.size()) return;
    if (const std::optional<PercentileWindow> worst = view_->WorstWindow(which))
        view_->ShowSpan(worst->from, worst->to);
}

void ReviewWindow::SpanChanged() {
    status_->setText(SpanText());
    ShowWorst();
    // Nothing to copy or save before the run's first sample.
    for (QPushButton* button : keeps_) button->setEnabled(HasSamples());
    // The caption heads the saved picture with the run's name and the same span text as the status
    // line.
    view_->SetCaption(Shown() ? QStringLiteral("%1 · %2").arg(Shown()->name, SpanText()) : SpanText());
    const bool viewsOpen = (stalls_ && stalls_->isVisible()) || (distribution_ && distribution_->isVisible());
    // At most one tally a settling time while the span moves or a run grows.
    if (viewsOpen && !spanSettled_.isActive()) spanSettled_.start();
}

void ReviewWindow::RefreshViews() {
    // The tally is rebuilt from nothing out of the samples the summary returns for the span shown;
    // it is what the two dialogs were built on.
    spanTally_.Clear();
    if (const ReviewRun* run = Shown(); run && run->summary) {
        for (const JudgedSample& judged : run->summary->SamplesIn(view_->From(), view_->To()))
            spanTally_.TakeJudged(judged);
    }
    // A hidden dialog is not refreshed; ShowStalls and ShowDistribution refresh before showing
    // one.
    if (stalls_ && stalls_->isVisible()) stalls_->Refresh();
    if (distribution_ && distribution_->isVisible()) distribution_->Refresh();
}

QString ReviewWindow::SpanWhere() const {
    // Empty for the whole run, so a dialog's heading names no span then.
    if (view_->ShowsWhole()) return {};
    const auto [from, to] = SpanEndsText(view_->From(), view_->To());
    return QStringLiteral("in the span %1 to %2").arg(ToQString(from), ToQString(to));
}

ViewHooks ReviewWindow::SpanHooks() {
    // A copy of the window's hooks with context and span replaced; the lambdas read the run and
    // span when called, so they follow later moves.
    ViewHooks hooks = hooks_;
    hooks.context = [this] {
        QStringList parts;
        if (const ReviewRun* run = Shown()) {
            parts << run->name;
            if (!run->context.isEmpty()) parts << run->context;
        }
        // The span's times are in the heading's "in the span …".
        if (!SpanKeptWhole()) parts << QStringLiteral("the samples kept one by one only");
        return parts.join(QStringLiteral(" · "));
    };
    hooks.span = [this] { return SpanWhere(); };
    return hooks;
}

void ReviewWindow::ShowStalls() {
    // The tally is made for the current span before ShowView, so a dialog made or shown now starts
    // from it.
    RefreshViews();
    ShowView(stalls_, [this] { return new StallsDialog(spanTally_, SpanHooks(), this); });
}

void ReviewWindow::ShowDistribution() {
    RefreshViews();
    ShowView(distribution_, [this] {
        auto* dialog = new DistributionDialog(spanTally_, SpanHooks(), this);
        // As wide as its context line, which names the run and where it
        // tested; PlaceBeside keeps it on the screen.
        const QString context = SpanHooks().context();
        const int plotWidth = dialog->Plot().width();
        // The width is the context's advance plus margins plus whatever the dialog has beside its
        // plot: context 600 px, dialog 500 px with a 440 px plot gives 600 + 24 + 60 = 684, wider
        // than 500, so the dialog becomes 684 wide.
        const int needed = QFontMetrics(dialog->Plot().font()).horizontalAdvance(context) + kContextMargins +
                           (dialog->width() - plotWidth);
        if (needed > dialog->width()) dialog->resize(needed, dialog->height());
        return dialog;
    });
}

std::unique_ptr<QMimeData> ReviewWindow::ClipboardData() {
    auto mime = std::make_unique<QMimeData>();
    // Both an image and a line of text, so a paste into a text field gets the run's name and the
    // span.
    mime->setImageData(view_->Picture());
    mime->setText((Shown() ? Shown()->name + QStringLiteral(" · ") : QString()) + SpanText());
    return mime;
}

void ReviewWindow::Copy() {
    // release passes the data to the clipboard, which takes ownership of it.
    if (HasSamples()) QApplication::clipboard()->setMimeData(ClipboardData().release());
}

void ReviewWindow::SavePicture() {
    if (!hooks_.chooseSave || !HasSamples()) return;
    const std::filesystem::path start = hooks_.folder ? hooks_.folder() : std::filesystem::path();
    const std::filesystem::path path =
        hooks_.chooseSave(QStringLiteral("Save picture"), start / "zarvel-review.png");
    if (path.empty()) return;
    // An SVG path gets a vector drawing at the view's size through PaintPicture; any other gets
    // the PNG of Picture, at twice the screen's scale.
    std::optional<std::string> problem =
        IsSvgPath(path) ? SaveSvg(
                              view_->size(), Shown() ? Shown()->name : QStringLiteral("Zarvel"),
                              [this](QPaintDevice& device) {
                                  QPainter painter(&device);
                                  view_->PaintPicture(painter);
                              },
                              path)
                        : SavePng(view_->Picture(), path);
    // A failed save is reported only when a report hook is set.
    if (problem && hooks_.report) hooks_.report(*problem);
}

std::string ReviewWindow::SpanCsv() const {
    const ReviewRun* run = Shown();
    std::vector<StampedSample> samples;
    if (run && run->summary) {
        // The rows are the span's samples in the order SamplesIn returns them, with the run's
        // folders, or none without a run.
        for (const JudgedSample& judged : run->summary->SamplesIn(view_->From(), view_->To()))
            samples.push_back(judged.sample);
    }
    return SamplesCsv(samples, run ? run->folders : std::vector<std::filesystem::path>{});
}

std::string ReviewWindow::SpanHdrLog() const {
    // Each sample is appended to text as it is added, and Finish ends the log; with no samples the
    // log holds only what Finish writes.
    HdrLogWriter writer(HdrUnit::Nanoseconds);
    std::string text;
    if (const ReviewRun* run = Shown(); run && run->summary) {
        for (const JudgedSample& judged : run->summary->SamplesIn(view_->From(), view_->To()))
            writer.Add(judged.sample.stamp.when, judged.sample.seconds, text);
    }
    writer.Finish(text);
    return text;
}

namespace {

// Save samples… writes an HdrHistogram log to a name ending in .hlog, in any case.
bool IsHdrLogPath(const std::filesystem::path& path) {
    std::string suffix = path.extension().string();
    // Only ASCII letters are lowered, so "RUN.HLOG" matches; a path without an extension gives ""
    // and is written as CSV.
    for (char& c : suffix) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return suffix == ".hlog";
}

}  // namespace

void ReviewWindow::SaveSamples() {
    if (!hooks_.chooseSave || !HasSamples()) return;
    const std::filesystem::path start = hooks_.folder ? hooks_.folder() : std::filesystem::path();
    const std::filesystem::path path =
        hooks_.chooseSave(QStringLiteral("Save samples"), start / "zarvel-review-samples.csv");
    if (path.empty()) return;
    // The format follows the name chosen: .hlog in any case gives an HdrHistogram log, any other
    // name CSV.
    if (std::optional<std::string> problem = SaveFile(path, IsHdrLogPath(path) ? SpanHdrLog() : SpanCsv())) {
        if (hooks_.report) hooks_.report(*problem);
        return;
    }
    // The note comes only after a save that succeeded.
    if (!SpanKeptWhole() && hooks_.report) {
        hooks_.report(
            "Saved the samples of the span that are kept one by one, the latest of the run; the "
            "earlier ones are in the run's log, where it has one.");
    }
}

}  // namespace zarvel
