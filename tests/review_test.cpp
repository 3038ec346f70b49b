#include <qcustomplot.h>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QProgressDialog>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "app/main_window.h"
#include "base/duration_text.h"
#include "base/local_time.h"
#include "chart/run_alignment.h"
#include "chart/sample_chart.h"
#include "report/hdr_log.h"
#include "report/run_comparison.h"
#include "report/run_report.h"
#include "report/sample_log.h"
#include "report/split_text.h"
#include "svg_picture.h"
#include "temp_dir.h"
#include "widgets/comparison_dialog.h"
#include "widgets/distribution_dialog.h"
#include "widgets/opened_log.h"
#include "widgets/plot_colours.h"
#include "widgets/qt_text.h"
#include "widgets/review_view.h"
#include "widgets/review_window.h"
#include "widgets/stalls_dialog.h"

namespace zarvel {
namespace {

using namespace std::chrono_literals;
using TimePoint = RunSummary::TimePoint;

constexpr auto kApart = 100us;
constexpr double kMedian = 0.001;
const TimePoint kStart = TimePoint(std::chrono::seconds(1'797'000'000)) + 123ms;

// The stalls planted in the run: by number, each with the mark its split
// gives it. Two are next to each other, so that one column holds both at the
// whole run's zoom.
constexpr struct {
    long long number;
    StallMark mark;
} kPlanted[] = {{7, StallMark::Working},
                {2500, StallMark::WaitingForCpu},
                {2501, StallMark::Asleep},
                {9999, StallMark::Other},
                {19990, StallMark::Working}};

std::size_t MarkRow(StallMark mark) {
    return static_cast<std::size_t>(std::ranges::find(kStallMarks, mark) - kStallMarks.begin());
}

// Who else was writing around the asleep stall of the planted run.
std::shared_ptr<const OtherWriters> AroundTheAsleepStall() {
    auto others = std::make_shared<OtherWriters>();
    others->writers = {{4242, "nightly-backup", "", 480u << 20, 0.93}};
    others->notRead = 3;
    return others;
}
constexpr const char* kAroundTheAsleepStall =
    "around it: nightly-backup[4242] 480 MiB 93 %; 3 processes of other users not read; run as root to name "
    "them";

// A run of samples kApart apart, about a millisecond each, judged against a
// median of kMedian, with the stalls of kPlanted at 50 ms.
class PlantedRun {
public:
    explicit PlantedRun(long long count = 20'000, std::chrono::nanoseconds apart = kApart,
                        TimePoint start = kStart, long long runNumber = 1, double scale = 1)
        : apart_(apart), start_(start), runNumber_(runNumber), scale_(scale) {
        for (long long number = 1; number <= count; ++number) Add(number);
    }
    void Add(long long number) {
        JudgedSample judged;
        judged.reference = kMedian;
        StampedSample& sample = judged.sample;
        sample.stamp.when = start_ + apart_ * (number - 1);
        sample.stamp.run = runNumber_;
        sample.stamp.number = number;
        sample.seconds =
            static_cast<float>(scale_ * kMedian * (1.0 + 0.3 * std::sin(static_cast<double>(number))));
        sample.stamp.split = {sample.seconds, 0, 0, SplitKind::Full};
        for (const auto& planted : kPlanted) {
            if (planted.number != number) continue;
            sample.seconds = 0.05f;
            switch (planted.mark) {
                case StallMark::Working:
                    sample.stamp.split = {0.05f, 0, 0, SplitKind::Full};
                    break;
                case StallMark::WaitingForCpu:
                    sample.stamp.split = {0.001f, 0.049f, 0, SplitKind::Full};
                    break;
                case StallMark::Asleep:
                    sample.stamp.split = {0.001f, 0, 0.049f, SplitKind::Full};
                    sample.others = AroundTheAsleepStall();
                    break;
                default:
                    sample.stamp.split = {};
                    break;
            }
            EXPECT_EQ(MarkOf(judged), planted.mark) << number;
            stalls.push_back(judged);
        }
        samples.push_back(judged);
        summary.Add(judged);
        tally.TakeJudged(judged);
    }
    // The samples whose times are in [from, to).
    std::vector<StampedSample> In(TimePoint from, TimePoint to) const {
        std::vector<StampedSample> in;
        for (const JudgedSample& judged : samples)
            if (judged.sample.stamp.when >= from && judged.sample.stamp.when < to)
                in.push_back(judged.sample);
        return in;
    }

    RunSummary summary;
    RunTally tally;
    std::vector<JudgedSample> samples;
    std::vector<JudgedSample> stalls;

private:
    std::chrono::nanoseconds apart_;
    TimePoint start_;
    long long runNumber_;
    double scale_;
};

bool Near(const QImage& image, int x, int y, const QColor& colour) {
    for (int dx = -1; dx <= 1; ++dx) {
        if (x + dx >= 0 && x + dx < image.width() && image.pixelColor(x + dx, y).rgb() == colour.rgb())
            return true;
    }
    return false;
}

// On the rendered view: every stall of the span has its mark's colour in its
// mark's row above it, and every marked pixel is next to a stall of that mark.
void ExpectMarksOfEveryStall(ReviewView& view, const PlantedRun& run) {
    const QImage image = view.grab().toImage();
    ASSERT_FALSE(image.isNull());
    const QRect band = view.MarkBand();
    std::array<std::vector<int>, kStallMarks.size()> stallXs;
    for (const JudgedSample& stall : run.stalls) {
        const TimePoint when = stall.sample.stamp.when;
        if (when < view.From() || when >= view.To()) continue;
        const std::size_t row = MarkRow(MarkOf(stall));
        const int x = static_cast<int>(std::floor(view.XOf(when)));
        stallXs[row].push_back(x);
        EXPECT_TRUE(Near(image, x, band.top() + static_cast<int>(row) * 3 + 1, MarkColour(kStallMarks[row])))
            << "stall " << stall.sample.stamp.number << " at x " << x;
    }
    for (std::size_t row = 0; row < kStallMarks.size(); ++row) {
        const int y = band.top() + static_cast<int>(row) * 3 + 1;
        for (int x = band.left(); x <= band.right(); ++x) {
            if (image.pixelColor(x, y).rgb() != MarkColour(kStallMarks[row]).rgb()) continue;
            const bool nearStall =
                std::ranges::any_of(stallXs[row], [x](int at) { return std::abs(at - x) <= 2; });
            EXPECT_TRUE(nearStall) << "a mark of row " << row << " at x " << x << " with no stall there";
        }
    }
}

class ReviewViewTest : public ::testing::Test {
protected:
    ReviewViewTest() {
        view.resize(820, 420);
        view.SetSummary(&run.summary);
    }
    long long Shown() const {
        long long count = 0;
        for (const SummaryColumn& column : view.Columns()) count += column.count;
        return count;
    }

    PlantedRun run;
    ReviewView view;
};

TEST_F(ReviewViewTest, TheWholeRunHoldsEverySampleInTheColumnsOfThePlot) {
    EXPECT_TRUE(view.ShowsWhole());
    EXPECT_EQ(static_cast<int>(view.Columns().size()), view.PlotArea().width());
    EXPECT_EQ(Shown(), 20'000);
    EXPECT_FALSE(view.DrawsPoints());
    EXPECT_LE(view.From(), kStart);
    EXPECT_GT(view.To(), run.samples.back().sample.stamp.when);
}

// From the whole run down to single points, zoomed in about each stall in
// turn, every stall in the span is marked at every level.
TEST_F(ReviewViewTest, EveryStallIsMarkedAtEveryZoom) {
    for (const JudgedSample& stall : run.stalls) {
        SCOPED_TRACE(stall.sample.stamp.number);
        view.ShowWhole();
        int levels = 0;
        for (; levels < 40 && !view.DrawsPoints(); ++levels) {
            SCOPED_TRACE(levels);
            ExpectMarksOfEveryStall(view, run);
            view.ZoomAbout(ReviewView::kZoomStep, view.XOf(stall.sample.stamp.when));
        }
        EXPECT_GT(levels, 4);
        ASSERT_TRUE(view.DrawsPoints());
        ExpectMarksOfEveryStall(view, run);
        // Single samples: each of the span's in a column of its own.
        EXPECT_EQ(Shown(), static_cast<long long>(run.In(view.From(), view.To()).size()));
        view.ZoomAbout(ReviewView::kZoomStep * 4, view.XOf(stall.sample.stamp.when));
        ExpectMarksOfEveryStall(view, run);
    }
}

// The picture for documents marks the stalls as the screen does, at twice the scale.
TEST_F(ReviewViewTest, ThePictureMarksTheStallsToo) {
    const QImage picture = view.Picture();
    ASSERT_EQ(picture.width(), static_cast<int>(view.width() * kDocumentPictureScale));
    const QRect band = view.MarkBand();
    for (const JudgedSample& stall : run.stalls) {
        const std::size_t row = MarkRow(MarkOf(stall));
        const int x = static_cast<int>(std::floor(view.XOf(stall.sample.stamp.when) * kDocumentPictureScale));
        const int y = static_cast<int>((band.top() + row * 3 + 1.5) * kDocumentPictureScale);
        bool found = false;
        for (int dx = -3; dx <= 3; ++dx)
            found |= picture.pixelColor(x + dx, y).rgb() == MarkColour(kStallMarks[row]).rgb();
        EXPECT_TRUE(found) << stall.sample.stamp.number;
    }
}

// Whether `c` is `colour`, or near it as smoothing leaves it.
bool Like(const QColor& c, const QColor& colour) {
    return std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
               std::abs(c.blue() - colour.blue()) <
           60;
}

// Zoomed in to single samples, each is a point in the line's colour: a small
// dot in its column, and nothing of the line between two.
TEST_F(ReviewViewTest, SingleSamplesAreDrawnAsPoints) {
    const JudgedSample& calm = run.samples[3000];
    view.ShowSpan(calm.sample.stamp.when - 3ms, calm.sample.stamp.when + 4ms);
    ASSERT_TRUE(view.DrawsPoints());
    const QImage image = view.grab().toImage();
    const QColor line = PlotColours::Screen(view.palette()).line;
    const QRect plot = view.PlotArea();
    auto lineRows = [&](int left, int right) {
        std::pair<int, int> rows{plot.bottom() + 1, plot.top() - 1};
        for (int x = left; x <= right; ++x) {
            for (int y = plot.top(); y <= plot.bottom(); ++y) {
                if (!Like(image.pixelColor(x, y), line)) continue;
                rows.first = std::min(rows.first, y);
                rows.second = std::max(rows.second, y);
            }
        }
        return rows;
    };
    const std::vector<StampedSample> shown = run.In(view.From(), view.To());
    ASSERT_GT(shown.size(), 40u);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const int x = static_cast<int>(std::floor(view.XOf(shown[i].stamp.when)));
        const auto [top, bottom] = lineRows(x - 2, x + 2);
        EXPECT_LE(top, bottom) << "no point for sample " << shown[i].stamp.number;
        EXPECT_LE(bottom - top, 7) << "more than a point for sample " << shown[i].stamp.number;
        if (i + 1 == shown.size()) continue;
        const int between = static_cast<int>(
            std::floor((view.XOf(shown[i].stamp.when) + view.XOf(shown[i + 1].stamp.when)) / 2));
        const auto [over, under] = lineRows(between, between);
        EXPECT_GT(over, under) << "the line drawn between samples " << shown[i].stamp.number
                               << " and the next";
    }
}

// Wherever the last tick of the time axis falls, its label is drawn whole
// inside the view: "22:19:1" is never left of "22:19:12".
TEST_F(ReviewViewTest, TheLastTimeLabelIsDrawnWholeInsideTheView) {
    // A tick on a whole second a millisecond before the span's end, at the
    // plot's right-hand edge.
    const TimePoint second = TimePoint(std::chrono::seconds(1'797'000'001));
    for (const auto before : {1ms, 3ms, 10ms}) {
        SCOPED_TRACE(before.count());
        view.ShowSpan(second + before - 500ms, second + before);
        const std::vector<ReviewView::TimeTick> ticks = view.TimeTicks();
        ASSERT_GE(ticks.size(), 3u);
        const ReviewView::TimeTick& last = ticks.back();
        ASSERT_GT(last.x, view.PlotArea().right() - 25);
        ASSERT_FALSE(last.text.isEmpty());
        EXPECT_TRUE(QRectF(view.rect()).contains(last.label));
        const QImage image = view.grab().toImage();
        int left = image.width(), right = -1;
        const int from = std::max(0, static_cast<int>(ticks[ticks.size() - 2].label.right()) + 2);
        for (int y = static_cast<int>(last.label.top()) + 2;
             y < std::min<int>(image.height(), last.label.bottom()); ++y) {
            for (int x = from; x < image.width(); ++x) {
                if (image.pixelColor(x, y).lightness() >= 110) continue;
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
        ASSERT_GE(right, left) << "no label drawn";
        EXPECT_LT(right, image.width() - 1) << "the label runs to the view's edge";
        EXPECT_GE(right - left + 1, QFontMetrics(view.font()).horizontalAdvance(last.text) - 4)
            << last.text.toStdString();
    }
}

void Wheel(QWidget& widget, double x, int notches) {
    const QPointF at(x, widget.height() / 2.0);
    QWheelEvent event(at, widget.mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&widget, &event);
}

// The time under the pointer stays under it, to a column of the new span.
void ExpectSameTime(const ReviewView& view, double x, TimePoint before) {
    const auto column = view.Span() / view.PlotArea().width() + 1ns;
    const auto moved = view.TimeAt(x) - before;
    EXPECT_LE(std::chrono::abs(moved), column) << "moved by " << moved.count() << " ns";
}

TEST_F(ReviewViewTest, TheWheelZoomsAboutThePointer) {
    constexpr struct {
        double share;  // of the plot's width, from its left
        int notches;
    } kCases[] = {{0.5, 1}, {0.1, 3}, {0.9, 2}, {0.33, 6}, {0.7, -1}, {0.25, 4}};
    for (const auto& step : kCases) {
        SCOPED_TRACE(step.share);
        const auto spanBefore = view.Span();
        const QRect plot = view.PlotArea();
        const double x = plot.left() + step.share * plot.width();
        const TimePoint before = view.TimeAt(x);
        Wheel(view, x, step.notches);
        ExpectSameTime(view, x, before);
        const double factor = std::pow(ReviewView::kZoomStep, step.notches);
        EXPECT_NEAR(static_cast<double>(spanBefore.count()) / view.Span().count(), factor, factor * 1e-6);
    }
    EXPECT_FALSE(view.ShowsWhole());
    // Past the narrowest span the time under the pointer stays too.
    const double x = view.PlotArea().left() + 0.8 * view.PlotArea().width();
    const TimePoint before = view.TimeAt(x);
    Wheel(view, x, 20);
    EXPECT_EQ(view.Span(), ReviewView::kLeastColumnSpan * view.PlotArea().width());
    ExpectSameTime(view, x, before);
    QTest::keyClick(&view, Qt::Key_Home);
    EXPECT_TRUE(view.ShowsWhole());
}

TEST_F(ReviewViewTest, DraggingPansWithTheTimeUnderThePointerAndADraggedSpanIsZoomedTo) {
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const QRect plot = view.PlotArea();
    view.ZoomAbout(8, plot.center().x());
    const int y = plot.center().y();
    constexpr int kDrags[][2] = {{300, 420}, {500, 260}, {120, 700}};
    for (const auto& drag : kDrags) {
        SCOPED_TRACE(drag[0]);
        const TimePoint grabbed = view.TimeAt(drag[0]);
        QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(drag[0], y));
        QTest::mouseMove(&view, QPoint((drag[0] + drag[1]) / 2, y));
        QTest::mouseMove(&view, QPoint(drag[1], y));
        QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(drag[1], y));
        ExpectSameTime(view, drag[1], grabbed);
    }
    // A span dragged with the right button, and with Shift and the left.
    for (Qt::KeyboardModifiers modifiers :
         {Qt::KeyboardModifiers(), Qt::KeyboardModifiers(Qt::ShiftModifier)}) {
        const Qt::MouseButton button = modifiers ? Qt::LeftButton : Qt::RightButton;
        const TimePoint from = view.TimeAt(200);
        const TimePoint to = view.TimeAt(400);
        QTest::mousePress(&view, button, modifiers, QPoint(200, y));
        QTest::mouseMove(&view, QPoint(300, y));
        QTest::mouseMove(&view, QPoint(400, y));
        QTest::mouseRelease(&view, button, modifiers, QPoint(400, y));
        EXPECT_LE(std::chrono::abs(view.From() - from), 1us);
        EXPECT_LE(std::chrono::abs(view.To() - to), 1us);
    }
}

TEST_F(ReviewViewTest, TheKeysPanByAnEighthAndZoomAboutTheMiddle) {
    view.ZoomAbout(10, view.PlotArea().center().x());
    const TimePoint from = view.From();
    const auto span = view.Span();
    QTest::keyClick(&view, Qt::Key_Left);
    EXPECT_LE(std::chrono::abs(view.From() - (from - span / 8)), 1us);
    QTest::keyClick(&view, Qt::Key_Right);
    EXPECT_LE(std::chrono::abs(view.From() - from), 1us);
    const TimePoint middle = view.From() + view.Span() / 2;
    QTest::keyClick(&view, Qt::Key_Plus);
    EXPECT_NEAR(static_cast<double>(span.count()) / view.Span().count(), ReviewView::kZoomStep, 1e-6);
    EXPECT_LE(std::chrono::abs(view.From() + view.Span() / 2 - middle),
              view.Span() / view.PlotArea().width());
    QTest::keyClick(&view, Qt::Key_Minus);
    EXPECT_NEAR(static_cast<double>(span.count()) / view.Span().count(), 1.0, 1e-6);
}

// The zoom stops at the whole run and at kLeastColumnSpan a column.
TEST_F(ReviewViewTest, TheZoomHasItsLimits) {
    view.ZoomAbout(1e-3, 400);
    EXPECT_TRUE(view.ShowsWhole());
    view.ZoomAbout(1e9, 400);
    EXPECT_EQ(view.Span(), ReviewView::kLeastColumnSpan * view.PlotArea().width());
    EXPECT_TRUE(view.DrawsPoints());
}

TEST_F(ReviewViewTest, TheReadoutTellsOfASingleSampleOrOfAColumnOfMany) {
    const JudgedSample& stall = run.stalls[1];
    const JudgedSample& calm = run.samples[3000];
    const std::string point = ".";
    QLocale::setDefault(QLocale::c());
    // The whole run: a column of many.
    const QString many = view.ReadoutAt(view.XOf(stall.sample.stamp.when));
    EXPECT_TRUE(many.contains(QStringLiteral(" samples · min "))) << many.toStdString();
    EXPECT_TRUE(many.contains(QStringLiteral("stall"))) << many.toStdString();
    EXPECT_TRUE(many.contains(
        QString::fromStdString(TimeOfDayText(view.TimeAt(view.XOf(stall.sample.stamp.when))).substr(0, 8))));

    view.ShowSpan(calm.sample.stamp.when - 20ms, calm.sample.stamp.when + 20ms);
    ASSERT_TRUE(view.DrawsPoints());
    const QString one = view.ReadoutAt(view.XOf(calm.sample.stamp.when) + 0.25);
    EXPECT_TRUE(one.startsWith(QString::fromStdString(TimeOfDayText(calm.sample.stamp.when))))
        << one.toStdString();
    EXPECT_TRUE(one.contains(QStringLiteral("sample 3001"))) << one.toStdString();
    EXPECT_TRUE(
        one.contains(QString::fromStdString(DurationText(calm.sample.seconds)) + QStringLiteral(": ")))
        << one.toStdString();
    EXPECT_TRUE(one.contains(QStringLiteral("working"))) << one.toStdString();

    // Points about ten pixels apart: the pointer between two tells of the nearer.
    view.ShowSpan(calm.sample.stamp.when - 3ms, calm.sample.stamp.when + 4ms);
    ASSERT_TRUE(view.DrawsPoints());
    for (double off : {-3.5, 3.5}) {
        const QString near = view.ReadoutAt(view.XOf(calm.sample.stamp.when) + off);
        EXPECT_TRUE(near.contains(QStringLiteral("sample 3001 "))) << off << ": " << near.toStdString();
    }
    EXPECT_TRUE(
        view.ReadoutAt(view.XOf(calm.sample.stamp.when + kApart / 2)).contains(QStringLiteral("sample 300")));

    view.ShowSpan(stall.sample.stamp.when - 20ms, stall.sample.stamp.when + 20ms);
    const QString slow = view.ReadoutAt(view.XOf(stall.sample.stamp.when) + 0.25);
    EXPECT_TRUE(slow.contains(QStringLiteral("50 ms: "))) << slow.toStdString();
    EXPECT_TRUE(slow.contains(QStringLiteral("waiting for a CPU"))) << slow.toStdString();
    EXPECT_TRUE(slow.contains(QStringLiteral("stall, 50.0 × p25"))) << slow.toStdString();

    // The pointer puts it in the view's readout, and taking it away clears it.
    view.PointAt(view.XOf(stall.sample.stamp.when) + 0.25);
    EXPECT_EQ(view.Readout(), slow);
    EXPECT_EQ(view.accessibleDescription(), slow);
    view.PointAt(std::nullopt);
    EXPECT_TRUE(view.Readout().isEmpty());
    QLocale::setDefault(QLocale::system());
}

// A stall's readout says who else was writing around it, which the run's
// list of stalls keeps; a stall without says nothing of it.
TEST_F(ReviewViewTest, TheReadoutOfAStallSaysWhoElseWasWriting) {
    QLocale::setDefault(QLocale::c());
    const JudgedSample& asleep = run.stalls[2];
    ASSERT_TRUE(asleep.Others());
    view.ShowSpan(asleep.sample.stamp.when - 20ms, asleep.sample.stamp.when + 20ms);
    const QString readout = view.ReadoutAt(view.XOf(asleep.sample.stamp.when) + 0.25);
    EXPECT_TRUE(readout.contains(QStringLiteral("sample 2501 "))) << readout.toStdString();
    EXPECT_TRUE(readout.endsWith(QStringLiteral(" · ") + kAroundTheAsleepStall)) << readout.toStdString();
    const JudgedSample& working = run.stalls[0];
    view.ShowSpan(working.sample.stamp.when - 20ms, working.sample.stamp.when + 20ms);
    const QString other = view.ReadoutAt(view.XOf(working.sample.stamp.when) + 0.25);
    EXPECT_TRUE(other.contains(QStringLiteral("stall, "))) << other.toStdString();
    EXPECT_FALSE(other.contains(QStringLiteral("around it"))) << other.toStdString();
    QLocale::setDefault(QLocale::system());
}

TEST(ReviewViewEmpty, AnEmptyRunOrNoneDrawsWithoutSamples) {
    ReviewView view;
    view.resize(400, 300);
    EXPECT_FALSE(view.grab().isNull());
    RunSummary empty;
    view.SetSummary(&empty);
    EXPECT_FALSE(view.grab().isNull());
    EXPECT_TRUE(view.ReadoutAt(200).isEmpty() || view.ReadoutAt(200).contains(QStringLiteral("no sample")));
    view.ZoomAbout(4, 200);
    PlantedRun one(1);
    view.SetSummary(&one.summary);
    EXPECT_FALSE(view.grab().isNull());
    long long count = 0;
    for (const SummaryColumn& column : view.Columns()) count += column.count;
    EXPECT_EQ(count, 1);
}

// A second run laid over the first: B (run 2) an hour after A, its samples
// five times as long, 5,000 of them over the first half second of A's two.
class ReviewOverlayTest : public ::testing::Test {
protected:
    ReviewOverlayTest() {
        view.resize(820, 420);
        view.SetSummary(&a.summary);
    }
    void Overlay(AlignPoint point) {
        alignment = *AlignRuns(a.summary, "A", b.summary, "B", point).alignment;
        view.SetOverlay(
            ReviewView::Overlay{.summary = &b.summary,
                                .shift = alignment.shift,
                                .legendA = QStringLiteral("A · run 1 of a.csv · started 10:20:30.123"),
                                .legendB = QStringLiteral("B · run 2 of b.csv · started 11:20:30.123"),
                                .alignment = ToQString(AlignmentText(alignment))});
    }

    PlantedRun a;
    PlantedRun b{5000, kApart, kStart + 1h, 2, 5};
    ReviewView view;
    RunAlignment alignment;
};

// Each run's colour is drawn in the columns where that run has samples, and
// the second's in none where it has none; the value axis holds both.
TEST_F(ReviewOverlayTest, BothRunsAreDrawnInTheirColoursWhereEachHasSamples) {
    Overlay(AlignPoint::Starts);
    ASSERT_TRUE(view.ShowsWhole());
    // The whole of both: A's two seconds, B within them.
    EXPECT_LE(view.From(), kStart);
    EXPECT_GT(view.To(), a.samples.back().sample.stamp.when);
    const QImage image = view.grab().toImage();
    const QRect plot = view.PlotArea();
    const QRect legend = view.LegendArea();
    const QColor blue = PlotColours::Screen(view.palette()).line;
    const QColor orange = view.OverlayColour();
    ASSERT_NE(blue.rgb(), orange.rgb());
    const auto has = [&](int x, const QColor& colour) {
        for (int y = plot.top(); y <= plot.bottom(); ++y) {
            if (legend.contains(x, y)) continue;
            if (image.pixelColor(x, y).rgb() == colour.rgb()) return true;
        }
        return false;
    };
    long long overlaid = 0;
    int withB = 0, withoutB = 0;
    for (std::size_t i = 0; i < view.Columns().size(); ++i) {
        const int x = plot.left() + static_cast<int>(i);
        if (x < legend.left() && !view.Columns()[i].Empty()) {
            EXPECT_TRUE(has(x, blue)) << "A's column " << i;
        }
        const SummaryColumn& over = view.OverlayColumns()[i];
        overlaid += over.count;
        // A stall's dot may spill a pixel or two beyond its column.
        if (!over.Empty() && over.stalls == 0) {
            ++withB;
            EXPECT_TRUE(has(x, orange)) << "B's column " << i;
        }
        const bool nearB = std::ranges::any_of(std::array{-3, -2, -1, 0, 1, 2, 3}, [&](int dx) {
            const auto at = static_cast<std::ptrdiff_t>(i) + dx;
            return at >= 0 && at < std::ssize(view.OverlayColumns()) &&
                   !view.OverlayColumns()[static_cast<std::size_t>(at)].Empty();
        });
        if (!nearB) {
            ++withoutB;
            EXPECT_FALSE(has(x, orange)) << "B drawn in column " << i << " where it has no sample";
        }
    }
    EXPECT_EQ(overlaid, 5000);
    // B's half second is about a quarter of the plot, at its left.
    EXPECT_GT(withB, plot.width() / 5);
    EXPECT_GT(withoutB, plot.width() / 2);
    EXPECT_TRUE(view.OverlayColumns().front().count > 0);

    // Taken away, B's colour is gone.
    view.SetOverlay(std::nullopt);
    const QImage alone = view.grab().toImage();
    bool orangeLeft = false;
    for (int x = plot.left(); x <= plot.right(); ++x)
        for (int y = plot.top(); y <= plot.bottom(); ++y)
            orangeLeft |= alone.pixelColor(x, y).rgb() == orange.rgb();
    EXPECT_FALSE(orangeLeft);
    EXPECT_TRUE(view.LegendArea().isEmpty());
    EXPECT_EQ(view.accessibleName(), ReviewView::kAccessibleName);
}

// The legend names both runs beside their colours, and says how they are
// aligned; the picture for documents has it too.
TEST_F(ReviewOverlayTest, TheLegendNamesBothRunsInTheirColours) {
    Overlay(AlignPoint::FirstStalls);
    const QRect legend = view.LegendArea();
    ASSERT_FALSE(legend.isEmpty());
    EXPECT_TRUE(view.PlotArea().contains(legend));
    const QFontMetrics metrics(view.font());
    ASSERT_GE(legend.height(), 3 * metrics.height());
    // Wide enough for its longest line.
    EXPECT_GE(legend.width(), metrics.horizontalAdvance(view.CurrentOverlay()->alignment));
    EXPECT_TRUE(view.CurrentOverlay()->alignment.startsWith(QStringLiteral("aligned at their first stalls")));
    const PlotColours colours = PlotColours::Screen(view.palette());
    const QImage image = view.grab().toImage();
    // Each line: its swatch in its run's colour at the left, and text ink
    // right of it.
    const QColor swatches[] = {colours.line, view.OverlayColour(), QColor()};
    for (int line = 0; line < 3; ++line) {
        SCOPED_TRACE(line);
        const int top = legend.top() + 5 + line * metrics.height();
        int swatch = 0, ink = 0;
        for (int y = top; y < top + metrics.height(); ++y) {
            for (int x = legend.left() + 1; x < legend.right(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (swatches[line].isValid() && pixel.rgb() == swatches[line].rgb() && x < legend.left() + 20)
                    ++swatch;
                if (x > legend.left() + 20 && pixel.rgb() != colours.background.rgb()) ++ink;
            }
        }
        if (swatches[line].isValid()) {
            EXPECT_GE(swatch, 50);
        }
        EXPECT_GT(ink, 40);
    }
    // A screen reader hears the legend with the view's name.
    EXPECT_EQ(view.accessibleName(),
              ReviewView::kAccessibleName + QStringLiteral(", two runs laid one over the other: ") +
                  view.CurrentOverlay()->legendA + QStringLiteral("; ") + view.CurrentOverlay()->legendB +
                  QStringLiteral("; ") + view.CurrentOverlay()->alignment);
    // The picture, at twice the scale, with the legend's swatches.
    const QImage picture = view.Picture();
    const QPoint swatchB((legend.left() + 10) * 2,
                         (legend.top() + 5 + metrics.height() + metrics.height() / 2) * 2);
    EXPECT_EQ(picture.pixelColor(swatchB).rgb(), view.OverlayColour(true).rgb());
}

// Aligned at their first stalls, B's first stall is drawn in the column of
// A's; from their starts, in the column that far after A's start.
TEST_F(ReviewOverlayTest, TheChosenPointsAreDrawnInOneColumn) {
    // B's samples twice as far apart: its first stall, number 7, 1.2 ms in;
    // A's 0.6 ms in.
    PlantedRun slower{5000, kApart * 2, kStart + 1h, 2, 5};
    b.summary.Clear();
    for (const JudgedSample& judged : slower.samples) b.summary.Add(judged);
    const TimePoint stallA = a.stalls.front().sample.stamp.when;
    const TimePoint stallB = slower.stalls.front().sample.stamp.when;
    for (AlignPoint point : {AlignPoint::FirstStalls, AlignPoint::Starts}) {
        SCOPED_TRACE(static_cast<int>(point));
        Overlay(point);
        view.ShowSpan(stallA - 2ms, stallA + 2ms);
        const auto column = [&](TimePoint when) {
            return static_cast<std::size_t>(std::floor(view.XOf(when))) - view.PlotArea().left();
        };
        const std::size_t atA = column(stallA);
        ASSERT_LT(atA, view.OverlayColumns().size());
        EXPECT_GT(view.Columns()[atA].stalls, 0);
        const std::size_t atB = column(alignment.OnA(stallB));
        ASSERT_LT(atB, view.OverlayColumns().size());
        EXPECT_GT(view.OverlayColumns()[atB].stalls, 0);
        if (point == AlignPoint::FirstStalls) {
            EXPECT_EQ(atB, atA);
        } else {
            EXPECT_EQ(view.OverlayColumns()[atA].stalls, 0);
            EXPECT_NEAR(view.XOf(alignment.OnA(stallB)) - view.XOf(stallA),
                        view.PlotArea().width() * 0.6 / 4.0 + 0.0, 2.0);
        }
    }
}

// The readout tells of both runs at the pointer, each with its own time of
// day: columns of many at the whole run, single samples zoomed in, and "no
// sample" where B has ended.
TEST_F(ReviewOverlayTest, TheReadoutSaysBothRunsValuesEachWithItsOwnClock) {
    QLocale::setDefault(QLocale::c());
    Overlay(AlignPoint::Starts);
    const double early = view.XOf(kStart + 100ms);
    const QString both = view.ReadoutAt(early);
    const QStringList halves = both.split(QStringLiteral(" | "));
    ASSERT_EQ(halves.size(), 2) << both.toStdString();
    EXPECT_TRUE(halves[0].startsWith(QStringLiteral("A: ") +
                                     ToQString(TimeOfDayText(view.TimeAt(std::floor(early)))).left(8)))
        << both.toStdString();
    EXPECT_TRUE(halves[1].startsWith(QStringLiteral("B: ") +
                                     ToQString(TimeOfDayText(view.TimeAt(std::floor(early)) + 1h)).left(8)))
        << both.toStdString();
    EXPECT_TRUE(halves[0].contains(QStringLiteral(" samples · min "))) << both.toStdString();
    EXPECT_TRUE(halves[1].contains(QStringLiteral(" samples · min "))) << both.toStdString();
    // B's samples are five times A's.
    EXPECT_TRUE(halves[1].contains(QStringLiteral("max 6."))) << both.toStdString();

    const QString late = view.ReadoutAt(view.XOf(kStart + 1500ms));
    EXPECT_TRUE(late.contains(
        QStringLiteral(" | B: ") +
        ToQString(TimeOfDayText(view.TimeAt(std::floor(view.XOf(kStart + 1500ms))) + 1h)).left(8)))
        << late.toStdString();
    EXPECT_TRUE(late.endsWith(QStringLiteral(" · no sample"))) << late.toStdString();

    // Zoomed in to single samples: A's sample 3001 and B's, each at its time.
    const JudgedSample& calmA = a.samples[3000];
    const JudgedSample& calmB = b.samples[3000];
    view.ShowSpan(calmA.sample.stamp.when - 3ms, calmA.sample.stamp.when + 4ms);
    ASSERT_TRUE(view.DrawsPoints());
    const QString one = view.ReadoutAt(view.XOf(calmA.sample.stamp.when) + 0.25);
    EXPECT_EQ(
        one,
        QStringLiteral("A: %1 · run 1 · sample 3001 · %2 | B: %3 · run 2 · sample 3001 · %4")
            .arg(ToQString(TimeOfDayText(calmA.sample.stamp.when)), ToQString(SplitText(calmA.sample, ".")),
                 ToQString(TimeOfDayText(calmB.sample.stamp.when)), ToQString(SplitText(calmB.sample, "."))));
    view.PointAt(view.XOf(calmA.sample.stamp.when) + 0.25);
    EXPECT_EQ(view.accessibleDescription(), one);
    // The zoom keeps both: a notch out and back leaves B where it was.
    view.ZoomAbout(1 / ReviewView::kZoomStep, view.XOf(calmA.sample.stamp.when));
    EXPECT_TRUE(view.ReadoutAt(view.XOf(calmA.sample.stamp.when) + 0.25).contains(QStringLiteral("| B: ")));
    view.PointAt(std::nullopt);
    QLocale::setDefault(QLocale::system());
}

// Over a heatmap the run laid over is a heatmap too: each run's cells in its
// own colour, where it has samples; with percentile lines, B gets its own,
// of the same length, counting its samples of the span.
TEST_F(ReviewOverlayTest, AsHeatmapsEachRunsCellsAreInItsColourAndBHasItsOwnLines) {
    Overlay(AlignPoint::Starts);
    view.SetDisplay(ReviewView::Display::Heatmap);
    view.SetPercentileWindows(std::chrono::milliseconds(100));
    const QImage image = view.grab().toImage();
    const QRect plot = view.PlotArea();
    const QRect legend = view.LegendArea();
    // The tints are drawn with an opacity that follows the count: told apart
    // by which of red and blue is stronger.
    const auto tinted = [&](int x, bool orange) {
        for (int y = plot.top(); y <= plot.bottom(); ++y) {
            if (legend.contains(x, y)) continue;
            const QColor c = image.pixelColor(x, y);
            if (orange ? c.red() > c.blue() + 40 : c.blue() > c.red() + 40) return true;
        }
        return false;
    };
    int onlyA = 0, onlyB = 0;
    for (std::size_t i = 0; i < view.Columns().size(); ++i) {
        const int x = plot.left() + static_cast<int>(i);
        if (x >= legend.left()) continue;
        const bool hasA = !view.Columns()[i].Empty(), hasB = !view.OverlayColumns()[i].Empty();
        if (hasA && !hasB && view.Columns()[i].stalls == 0) {
            ++onlyA;
            EXPECT_TRUE(tinted(x, false)) << "A's cells in column " << i;
        }
        if (hasB && view.OverlayColumns()[i].stalls == 0) {
            ++onlyB;
            EXPECT_TRUE(tinted(x, true)) << "B's cells in column " << i;
        }
    }
    EXPECT_GT(onlyA, 0);
    EXPECT_GT(onlyB, 0);
    const SummaryPercentiles& lines = view.OverlayPercentiles();
    ASSERT_FALSE(lines.windows.empty());
    EXPECT_EQ(lines.length, view.Percentiles().length);
    long long counted = 0;
    for (const PercentileWindow& window : lines.windows) counted += window.count;
    long long inSpan = 0;
    for (const SummaryColumn& column : view.OverlayColumns()) inSpan += column.count;
    EXPECT_EQ(counted, inSpan);
}

// A drawing of B handed to the view (a heatmap's, a percentile line's) is
// given B's span on its own clock, its columns and its colour, and draws in
// place of B's band and line.
TEST_F(ReviewOverlayTest, AnotherDrawingOfTheSecondRunIsHandedItsSpanAndColour) {
    Overlay(AlignPoint::Starts);
    std::optional<ReviewView::OverlayCanvas> given;
    const RunSummary* drawn = nullptr;
    view.SetOverlayDrawing([&](QPainter& painter, const RunSummary& summary,
                               const ReviewView::OverlayCanvas& canvas) {
        given = canvas;
        drawn = &summary;
        painter.fillRect(QRect(canvas.plot.left(), static_cast<int>(canvas.yOf(0.005)), 40, 3), Qt::green);
    });
    const QImage image = view.grab().toImage();
    ASSERT_TRUE(given);
    EXPECT_EQ(drawn, &b.summary);
    EXPECT_EQ(given->from, view.From() + 1h);
    EXPECT_EQ(given->to, view.To() + 1h);
    EXPECT_EQ(given->columns, &view.OverlayColumns());
    EXPECT_EQ(given->colour.rgb(), view.OverlayColour().rgb());
    EXPECT_EQ(given->plot, view.PlotArea());
    EXPECT_FALSE(given->picture);
    EXPECT_EQ(image.pixelColor(view.PlotArea().left() + 20, static_cast<int>(given->yOf(0.005)) + 1).rgb(),
              QColor(Qt::green).rgb());
    // B's own band is not drawn then.
    bool orange = false;
    const QRect plot = view.PlotArea();
    for (int x = plot.left(); x < view.LegendArea().left(); ++x)
        for (int y = plot.top(); y <= plot.bottom(); ++y)
            orange |= image.pixelColor(x, y).rgb() == view.OverlayColour().rgb();
    EXPECT_FALSE(orange);
    view.Picture();
    EXPECT_TRUE(given->picture);
}

class ReviewWindowTest : public ::testing::Test {
protected:
    ReviewWindowTest()
        : window(ViewHooks{[this](const QString&, const std::filesystem::path&) { return chosen; },
                           [this](const std::string& message) { reports.push_back(message); },
                           [this] { return dir.path(); }, [] { return QStringLiteral("context"); }}) {
        window.SetRuns({ReviewRun{
            QStringLiteral("run 1"), QStringLiteral("2000 KiB test files"), &run.summary, {"/var/tmp/a"}}});
    }

    TempDir dir;
    std::filesystem::path chosen = dir / "span.csv";
    std::vector<std::string> reports;
    PlantedRun run;
    ReviewWindow window;
};

std::string Contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(ReviewWindowTest, SaveSamplesWritesTheSpansSamplesWithTheLogsColumns) {
    const TimePoint from = kStart + 1s + 50us;
    window.View().ShowSpan(from, from + 10ms);
    const std::vector<StampedSample> expected = run.In(window.View().From(), window.View().To());
    ASSERT_GE(expected.size(), 90u);
    ASSERT_LE(expected.size(), 110u);
    window.SaveSamples();
    EXPECT_TRUE(reports.empty());
    const std::string saved = Contents(chosen);
    EXPECT_EQ(saved, SamplesCsv(expected, {"/var/tmp/a"}));
    EXPECT_TRUE(saved.starts_with(kCsvHeader));
    EXPECT_EQ(std::ranges::count(saved, '\n'), static_cast<long>(expected.size()) + 1);
    EXPECT_NE(saved.find(",/var/tmp/a,"), std::string::npos);
    // A cancelled chooser saves nothing.
    std::filesystem::remove(chosen);
    chosen.clear();
    window.SaveSamples();
    EXPECT_TRUE(reports.empty());
}

TEST_F(ReviewWindowTest, StallsAndDistributionCountTheSpanAsTheRunJudgedIt) {
    const TimePoint around = run.stalls[1].sample.stamp.when;
    window.View().ShowSpan(around - 100ms, around + 100ms);
    window.ShowStalls();
    const std::size_t inSpan = run.In(window.View().From(), window.View().To()).size();
    EXPECT_EQ(window.SpanTally().Histogram().Count(), static_cast<long long>(inSpan));
    EXPECT_EQ(window.SpanTally().Stalls().Stalls(), 2);
    window.ShowDistribution();
    EXPECT_NE(window.findChild<QWidget*>("DistributionDialog"), nullptr);
    // The span moves: the open views follow it once it has settled.
    window.View().ShowWhole();
    QTRY_COMPARE(window.SpanTally().Histogram().Count(), 20'000);
    EXPECT_EQ(window.SpanTally().Stalls().Stalls(), static_cast<long long>(std::size(kPlanted)));
    EXPECT_TRUE(window.SpanKeptWhole());
    EXPECT_TRUE(window.SpanText().contains(QStringLiteral("5 stalls"))) << window.SpanText().toStdString();
}

TEST_F(ReviewWindowTest, CopyPutsThePictureOfTheSpanOnTheClipboard) {
    std::unique_ptr<QMimeData> data = window.ClipboardData();
    ASSERT_TRUE(data->hasImage());
    EXPECT_GT(qvariant_cast<QImage>(data->imageData()).width(), window.View().width());
    EXPECT_TRUE(data->text().startsWith(QStringLiteral("run 1 · "))) << data->text().toStdString();
    chosen = dir / "span.png";
    window.SavePicture();
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(QImage(QString::fromStdString(chosen.string())).width() > 0);
}

// A name ending in .svg saves the picture as SVG: Qt SVG reads it, and drawn
// it shows the run's blue where the PNG does.
TEST_F(ReviewWindowTest, SavePictureWritesAnSvgForANameEndingInSvg) {
    window.resize(900, 600);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    for (const char* name : {"span.svg", "SPAN.SVG"}) {
        SCOPED_TRACE(name);
        chosen = dir / name;
        window.SavePicture();
        EXPECT_TRUE(reports.empty());
        EXPECT_TRUE(Contents(chosen).starts_with("<?xml")) << Contents(chosen).substr(0, 40);
        const QImage drawn = RenderedSvg(chosen);
        ASSERT_FALSE(drawn.isNull()) << "Qt SVG does not read " << chosen;
        EXPECT_EQ(drawn.size(), window.View().size());
        EXPECT_EQ(drawn.pixelColor(1, 1), QColor(Qt::white));
        EXPECT_GT(BluePixels(drawn), 200);
        EXPECT_TRUE(QImage(QString::fromStdString(chosen.string()), "PNG").isNull()) << "a PNG, not an SVG";
    }
    chosen = dir / "missing" / "span.svg";
    window.SavePicture();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports.front().find((dir / "missing").string()), std::string::npos) << reports.front();
}

// A name ending in .hlog saves the span's samples as an HdrHistogram log.
TEST_F(ReviewWindowTest, SaveSamplesWritesAnHdrHistogramLogForANameEndingInHlog) {
    const TimePoint from = kStart + 1s + 50us;
    window.View().ShowSpan(from, from + 10ms);
    const std::vector<StampedSample> expected = run.In(window.View().From(), window.View().To());
    ASSERT_FALSE(expected.empty());
    chosen = dir / "span.hlog";
    window.SaveSamples();
    EXPECT_TRUE(reports.empty());
    HdrLogWriter writer(HdrUnit::Nanoseconds);
    std::string log;
    for (const StampedSample& sample : expected) writer.Add(sample.stamp.when, sample.seconds, log);
    writer.Finish(log);
    const std::string saved = Contents(chosen);
    EXPECT_EQ(saved, log);
    EXPECT_TRUE(saved.starts_with("#[Written by Zarvel")) << saved.substr(0, 80);
    EXPECT_EQ(window.SpanHdrLog(), log);
}

TEST_F(ReviewWindowTest, AGrowingRunIsDrawnAfresh) {
    window.View().ShowWhole();
    for (long long number = 20'001; number <= 20'500; ++number) run.Add(number);
    window.DrawIfDue();
    long long count = 0;
    for (const SummaryColumn& column : window.View().Columns()) count += column.count;
    EXPECT_EQ(count, 20'500);
    EXPECT_GT(window.View().To(), run.samples.back().sample.stamp.when);
}

TEST_F(ReviewWindowTest, ALogsRunsAreChosenFromAList) {
    PlantedRun second(500);
    window.SetRuns({ReviewRun{QStringLiteral("run 1"), {}, &run.summary, {}},
                    ReviewRun{QStringLiteral("run 2"), {}, &second.summary, {}}},
                   1);
    EXPECT_EQ(window.ShownRun(), 1u);
    EXPECT_EQ(window.View().Summary(), &second.summary);
    EXPECT_TRUE(window.windowTitle().contains(QStringLiteral("run 2")));
    window.ShowRun(0);
    EXPECT_EQ(window.View().Summary(), &run.summary);
}

// Two runs side by side: the other in a view of its own, the distributions
// overlaid and the figures with their ratios in the comparison.
TEST_F(ReviewWindowTest, TwoRunsAreComparedSideBySide) {
    PlantedRun second(5000);
    window.SetRuns({ReviewRun{QStringLiteral("run 1"), {}, &run.summary, {}, &run.tally},
                    ReviewRun{QStringLiteral("run 2"), {}, &second.summary, {}, &second.tally}});
    EXPECT_FALSE(window.ComparedView().isVisibleTo(&window));
    window.CompareWith(1);
    ASSERT_EQ(window.ComparedRun(), std::optional<std::size_t>(1));
    EXPECT_TRUE(window.ComparedView().isVisibleTo(&window));
    EXPECT_EQ(window.ComparedView().Summary(), &second.summary);
    ComparisonDialog* comparison = window.Comparison();
    ASSERT_NE(comparison, nullptr);
    ASSERT_EQ(comparison->Plot().graphCount(), 2);
    EXPECT_GT(comparison->Plot().graph(0)->dataCount(), 2);
    EXPECT_GT(comparison->Plot().graph(1)->dataCount(), 2);
    QTableWidget& table = comparison->Table();
    ASSERT_GT(table.rowCount(), 3);
    QStringList figures;
    for (int row = 0; row < table.rowCount(); ++row) figures << table.item(row, 0)->text();
    const int samplesRow = static_cast<int>(figures.indexOf(QStringLiteral("samples")));
    ASSERT_GE(samplesRow, 0) << figures.join(',').toStdString();
    EXPECT_EQ(table.item(samplesRow, 1)->text(), QLocale().toString(20'000));
    EXPECT_EQ(table.item(samplesRow, 2)->text(), QLocale().toString(5'000));
    EXPECT_EQ(table.item(samplesRow, 3)->text(), QLocale().toString(0.25, 'g', 3));
    EXPECT_TRUE(figures.contains(QStringLiteral("median"))) << figures.join(',').toStdString();
    // The same run is not compared with itself; none ends the comparison.
    window.CompareWith(0);
    EXPECT_FALSE(window.ComparedRun());
    // Ending a comparison side by side leaves the first run's span as it was.
    window.CompareWith(1);
    window.View().ShowSpan(kStart + 100ms, kStart + 200ms);
    window.CompareWith(std::nullopt);
    EXPECT_FALSE(window.View().ShowsWhole());
    EXPECT_EQ(window.View().From(), kStart + 100ms);
    EXPECT_FALSE(window.ComparedRun());
    EXPECT_EQ(window.Comparison(), nullptr);
    EXPECT_FALSE(window.ComparedView().isVisibleTo(&window));
}

// Compare with… lays the other run over the first from their starts, or
// from their first stalls where both have one: the layout is chosen with the
// keys, one the runs cannot have is greyed out with its reason, and the
// figures' table stays.
TEST_F(ReviewWindowTest, TheComparedRunIsLaidOverTheFirstAsChosen) {
    // B: five samples an hour later and three times as far apart, the first
    // stall to come at its 7th.
    PlantedRun second(5, kApart * 3, kStart + 1h, 2, 3);
    window.SetRuns({ReviewRun{QStringLiteral("run 1 of a.csv"), {}, &run.summary, {}, &run.tally},
                    ReviewRun{QStringLiteral("run 2 of b.csv"), {}, &second.summary, {}, &second.tally}});
    auto* chooser = window.findChild<QComboBox*>(QStringLiteral("CompareAs"));
    ASSERT_NE(chooser, nullptr);
    EXPECT_FALSE(chooser->isVisibleTo(&window));
    window.CompareWith(1);
    ASSERT_TRUE(chooser->isVisibleTo(&window));
    EXPECT_EQ(chooser->accessibleName(), QStringLiteral("Compare as"));
    EXPECT_EQ(window.ShownLayout(), CompareLayout::SideBySide);
    ASSERT_EQ(chooser->count(), 3);
    EXPECT_EQ(chooser->itemText(1), QStringLiteral("Overlaid from their starts"));
    EXPECT_EQ(chooser->itemText(2), QStringLiteral("Overlaid from their first stalls (B has no stall)"));
    const auto enabled = [&](int row) {
        return (chooser->model()->flags(chooser->model()->index(row, 0)) & Qt::ItemIsEnabled) != 0;
    };
    EXPECT_TRUE(enabled(1));
    EXPECT_FALSE(enabled(2));
    EXPECT_EQ(chooser->itemData(2, Qt::ToolTipRole).toString(), QStringLiteral("B has no stall"));
    EXPECT_EQ(window.LayoutUnavailable(CompareLayout::FromFirstStalls), QStringLiteral("B has no stall"));
    EXPECT_TRUE(window.LayoutUnavailable(CompareLayout::FromStarts).isEmpty());

    // Asked for anyway, it stays side by side.
    window.SetCompareLayout(CompareLayout::FromFirstStalls);
    EXPECT_EQ(window.ShownLayout(), CompareLayout::SideBySide);
    EXPECT_FALSE(window.View().CurrentOverlay());
    EXPECT_TRUE(window.ComparedView().isVisibleTo(&window));

    // The keys: Down from side by side skips the greyed item.
    window.SetCompareLayout(CompareLayout::SideBySide);
    chooser->setFocus();
    QTest::keyClick(chooser, Qt::Key_Down);
    EXPECT_EQ(window.ShownLayout(), CompareLayout::FromStarts);
    QTest::keyClick(chooser, Qt::Key_Down);
    EXPECT_EQ(window.ShownLayout(), CompareLayout::FromStarts);
    ASSERT_TRUE(window.View().CurrentOverlay());
    EXPECT_EQ(window.View().CurrentOverlay()->summary, &second.summary);
    EXPECT_EQ(window.View().CurrentOverlay()->shift, -std::chrono::nanoseconds(1h));
    EXPECT_FALSE(window.ComparedView().isVisibleTo(&window));
    const ReviewView::Overlay& overlay = *window.View().CurrentOverlay();
    EXPECT_EQ(overlay.legendA,
              QStringLiteral("A · run 1 of a.csv · started ") + ToQString(LocalDateTimeText(kStart)));
    EXPECT_EQ(overlay.legendB,
              QStringLiteral("B · run 2 of b.csv · started ") + ToQString(LocalDateTimeText(kStart + 1h)));
    EXPECT_EQ(overlay.alignment, QStringLiteral("aligned at their starts"));
    // The figures and their ratios stay.
    ASSERT_NE(window.Comparison(), nullptr);
    EXPECT_GT(window.Comparison()->Table().rowCount(), 3);

    // B grows to its first stall: the layout by first stalls can be had,
    // and the one chosen by first stalls is then shown.
    for (long long number = 6; number <= 10; ++number) second.Add(number);
    window.DrawIfDue();
    EXPECT_TRUE(enabled(2));
    EXPECT_EQ(chooser->itemText(2), QStringLiteral("Overlaid from their first stalls"));
    QTest::keyClick(chooser, Qt::Key_Down);
    EXPECT_EQ(window.ShownLayout(), CompareLayout::FromFirstStalls);
    ASSERT_TRUE(window.View().CurrentOverlay());
    EXPECT_EQ(window.View().CurrentOverlay()->shift,
              std::chrono::duration_cast<std::chrono::nanoseconds>(run.stalls.front().sample.stamp.when -
                                                                   second.stalls.front().sample.stamp.when));
    // The readout names both.
    const int narrowest = window.minimumSizeHint().width();
    const TimePoint stall = run.stalls.front().sample.stamp.when;
    window.View().ShowSpan(stall - 1ms, stall + 1ms);
    window.View().PointAt(window.View().XOf(stall) + 0.25);
    auto* readout = window.findChild<QLabel*>(QStringLiteral("Readout"));
    ASSERT_NE(readout, nullptr);
    EXPECT_TRUE(readout->text().startsWith(QStringLiteral("A: "))) << readout->text().toStdString();
    EXPECT_TRUE(readout->text().contains(QStringLiteral(" | B: "))) << readout->text().toStdString();
    // However long, it does not make the window wider.
    EXPECT_GT(QFontMetrics(readout->font()).horizontalAdvance(readout->text()), narrowest);
    EXPECT_EQ(window.minimumSizeHint().width(), narrowest);

    // The comparison ends: no overlay, no chooser; the layout is kept.
    window.CompareWith(std::nullopt);
    EXPECT_TRUE(window.View().ShowsWhole());
    EXPECT_FALSE(window.View().CurrentOverlay());
    EXPECT_FALSE(chooser->isVisibleTo(&window));
    EXPECT_EQ(window.ChosenLayout(), CompareLayout::FromFirstStalls);
    window.CompareWith(1);
    EXPECT_EQ(window.ShownLayout(), CompareLayout::FromFirstStalls);
    EXPECT_TRUE(window.View().CurrentOverlay());
}

// A span of the run is not the run: Stalls… and Distribution… opened from it
// say which samples they have, and the distribution's context line, which
// no longer repeats the span's times, is drawn whole.
TEST_F(ReviewWindowTest, TheSpansViewsSayTheSpanAndItsContextIsNotCut) {
    window.SetRuns({ReviewRun{QStringLiteral("run 1 of zarvel-december.csv, from 22:06:00"),
                              QStringLiteral("2000 kB test files in /home/me · ext4 on /dev/nvme0n1p2 · "
                                             "through the page cache"),
                              &run.summary,
                              {"/var/tmp/a"},
                              &run.tally}});
    const TimePoint around = run.stalls[1].sample.stamp.when;
    window.View().ShowSpan(around - 100ms, around + 100ms);
    ASSERT_FALSE(window.View().ShowsWhole());
    const auto [from, to] = SpanEndsText(window.View().From(), window.View().To());
    const QString where = QStringLiteral("in the span %1 to %2").arg(ToQString(from), ToQString(to));
    EXPECT_EQ(window.SpanWhere(), where);

    window.ShowStalls();
    auto* stalls = window.findChild<StallsDialog*>("StallsDialog");
    ASSERT_NE(stalls, nullptr);
    const QString heading = stalls->findChild<QLabel*>("Heading")->text();
    EXPECT_TRUE(heading.contains(QStringLiteral(" of %1 samples %2;")
                                     .arg(QLocale().toString(window.SpanTally().Histogram().Count()), where)))
        << heading.toStdString();
    EXPECT_FALSE(heading.contains(QStringLiteral("since Start"))) << heading.toStdString();
    EXPECT_FALSE(heading.contains(QStringLiteral("in the run"))) << heading.toStdString();

    window.ShowDistribution();
    auto* distribution = window.findChild<DistributionDialog*>("DistributionDialog");
    ASSERT_NE(distribution, nullptr);
    EXPECT_TRUE(distribution->Title().startsWith(QStringLiteral("Distribution of the write times ") + where))
        << distribution->Title().toStdString();
    EXPECT_FALSE(distribution->Title().contains(QStringLiteral("since Start")));
    // The context line, drawn: inked inside the plot, and its text no wider
    // than the room the plot gives it.
    distribution->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(distribution));
    QCustomPlot& plot = distribution->Plot();
    plot.replot();
    auto* context = qobject_cast<QCPTextElement*>(plot.plotLayout()->element(1, 0));
    ASSERT_NE(context, nullptr);
    EXPECT_FALSE(context->text().contains(ToQString(from))) << context->text().toStdString();
    EXPECT_TRUE(context->text().startsWith(QStringLiteral("run 1 of zarvel-december.csv")));
    const QRect room = context->rect();
    const int textWidth = QFontMetrics(context->font()).horizontalAdvance(context->text());
    EXPECT_LE(textWidth, room.width()) << context->text().toStdString();
    EXPECT_LE(context->outerRect().right(), plot.width()) << "the context line reaches past the plot";
    const QImage image = plot.grab().toImage();
    const QColor background = image.pixelColor(room.right() - 1, room.top() + 1);
    int inked = 0;
    for (int y = room.top(); y <= room.bottom(); ++y)
        for (int x = room.left(); x <= room.right(); ++x)
            if (image.pixelColor(x, y) != background) ++inked;
    EXPECT_GT(inked, 50) << "no context line drawn";

    // The whole run is the run again.
    window.View().ShowWhole();
    EXPECT_EQ(window.SpanWhere(), QString());
    distribution->close();
    stalls->close();
}

// The window's readout line shows the stall's others: drawn, past the text
// that comes before them.
TEST_F(ReviewWindowTest, TheReadoutLineShowsWhoElseWasWriting) {
    QLocale::setDefault(QLocale::c());
    window.resize(1900, 700);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const JudgedSample& asleep = run.stalls[2];
    window.View().ShowSpan(asleep.sample.stamp.when - 20ms, asleep.sample.stamp.when + 20ms);
    window.View().PointAt(window.View().XOf(asleep.sample.stamp.when) + 0.25);
    auto* readout = window.findChild<QLabel*>("Readout");
    ASSERT_NE(readout, nullptr);
    const QString text = readout->text();
    const qsizetype at = text.indexOf(QStringLiteral("around it: "));
    ASSERT_GT(at, 0) << text.toStdString();
    const QFontMetrics metrics(readout->font());
    const int from = metrics.horizontalAdvance(text.left(at));
    const int width = metrics.horizontalAdvance(text.mid(at));
    ASSERT_LE(from + width, readout->contentsRect().width()) << "the readout is cut off";
    const QImage image = readout->grab().toImage();
    const QColor background = image.pixelColor(image.width() - 1, image.height() - 1);
    int inked = 0;
    const int left = readout->contentsRect().left() + from;
    for (int y = 0; y < image.height(); ++y)
        for (int x = left; x < left + width && x < image.width(); ++x)
            if (image.pixelColor(x, y) != background) ++inked;
    EXPECT_GT(inked, width / 2) << "the others are not drawn";
    QLocale::setDefault(QLocale::system());
}

// With nothing to review, Copy and the saves wait for a sample.
TEST_F(ReviewWindowTest, CopyAndTheSavesWaitForASample) {
    const auto enabled = [this] {
        QStringList on;
        for (const char* name : {"Copy", "SavePicture", "SaveSamples"}) {
            auto* button = window.findChild<QPushButton*>(name);
            EXPECT_NE(button, nullptr) << name;
            if (button && button->isEnabled()) on << QString::fromLatin1(name);
        }
        return on.join(',');
    };
    EXPECT_EQ(enabled(), QStringLiteral("Copy,SavePicture,SaveSamples"));
    window.SetRuns({});
    EXPECT_EQ(enabled(), QString());
    RunSummary none;
    window.SetRuns({ReviewRun{QStringLiteral("the last run"), {}, &none, {}}});
    EXPECT_EQ(enabled(), QString());
    window.SaveSamples();
    window.SavePicture();
    EXPECT_FALSE(std::filesystem::exists(chosen));
    // The first sample of a run that grows.
    PlantedRun growing(0);
    window.SetRuns({ReviewRun{QStringLiteral("the run in progress"), {}, &growing.summary, {}}});
    EXPECT_EQ(enabled(), QString());
    growing.Add(1);
    window.DrawIfDue();
    EXPECT_EQ(enabled(), QStringLiteral("Copy,SavePicture,SaveSamples"));
}

// The comparison speaks as Distribution… and the terminal do: its time axis
// in µs and ms, its table with the files and bytes a second of the terminal's
// comparison of the same runs, in the same words.
TEST_F(ReviewWindowTest, TheComparisonSaysTimesAndRatesAsTheTerminalDoes) {
    PlantedRun second(5000);
    ReviewRun a{QStringLiteral("run 1"), {}, &run.summary, {}, &run.tally, 2000};
    ReviewRun b{QStringLiteral("run 2"), {}, &second.summary, {}, &second.tally, 64};
    window.SetRuns({a, b});
    window.CompareWith(1);
    ComparisonDialog* comparison = window.Comparison();
    ASSERT_NE(comparison, nullptr);

    const std::vector<ComparedFigure> expected =
        CompareRuns(ReportOf(run.tally, FactsOf(a)), ReportOf(second.tally, FactsOf(b)));
    const TextStyle style = WindowStyle();
    QTableWidget& table = comparison->Table();
    ASSERT_EQ(table.rowCount(), static_cast<int>(expected.size()));
    QStringList figures;
    for (int row = 0; row < table.rowCount(); ++row) {
        const ComparedFigure& figure = expected[static_cast<std::size_t>(row)];
        figures << table.item(row, 0)->text();
        EXPECT_EQ(table.item(row, 1)->text(), ToQString(ComparedValueText(figure, figure.a, style)));
        EXPECT_EQ(table.item(row, 2)->text(), ToQString(ComparedValueText(figure, figure.b, style)));
    }
    EXPECT_TRUE(figures.contains(QStringLiteral("files a second"))) << figures.join(',').toStdString();
    EXPECT_TRUE(figures.contains(QStringLiteral("bytes a second"))) << figures.join(',').toStdString();
    // 20,000 samples 100 µs apart, the last about a millisecond.
    EXPECT_NEAR(FactsOf(a).wallSeconds, 19'999 * 100e-6 + kMedian, 0.5e-3);

    // The axis's ticks as Distribution… says times, drawn under the plot.
    comparison->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(comparison));
    QCustomPlot& plot = comparison->Plot();
    plot.replot();
    const QVector<QString> labels = plot.xAxis->tickVectorLabels();
    ASSERT_FALSE(labels.isEmpty());
    for (const QString& label : labels) {
        EXPECT_TRUE(label.endsWith(QStringLiteral(" ms")) || label.endsWith(QStringLiteral(" µs")) ||
                    label.endsWith(QStringLiteral(" s")))
            << label.toStdString();
    }
    EXPECT_TRUE(labels.contains(QStringLiteral("1 ms")))
        << QStringList(labels.begin(), labels.end()).join(',').toStdString();
    EXPECT_EQ(plot.xAxis->label(), QStringLiteral("Time to write one test file (logarithmic)"));
    const QImage image = plot.grab().toImage();
    const QRect axis = plot.xAxis->axisRect()->rect();
    const QRect under(axis.left(), axis.bottom() + 4, axis.width(), 14);
    const QColor background = image.pixelColor(under.left() + 1, image.height() - 2);
    int inked = 0;
    for (int y = under.top(); y <= under.bottom() && y < image.height(); ++y)
        for (int x = under.left(); x <= under.right(); ++x)
            if (image.pixelColor(x, y) != background) ++inked;
    EXPECT_GT(inked, 50) << "no tick labels drawn under the plot";
    comparison->close();
}

// The main window's menu reviews the run since its Start, and the review
// follows the run while it goes on; the strip's click reviews a moment.
TEST(MainWindowReview, TheRunIsReviewedAndFollowedWhileItGoesOn) {
    TempDir dir;
    MainWindow main(dir.path());
    main.findChild<QLineEdit*>("Size")->setText("1");
    auto shown = [&] {
        long long count = 0;
        for (const SummaryColumn& column : main.Review()->View().Columns()) count += column.count;
        return count;
    };
    long long atOpen = -1, later = -1;
    main.SetPump([&](PumpPoint at) {
        if (at.cycle == 20 && at.pump == 4) {
            std::unique_ptr<QMenu> menu = main.ChartMenu();
            for (QAction* action : menu->actions())
                if (action->text() == QStringLiteral("Review the run…")) action->trigger();
            if (main.Review()) atOpen = shown();
        }
        QCoreApplication::processEvents();
        // The review's timer draws the run as it grows: wait for it at the pumps.
        if (at.cycle >= 21 && at.pump == 4 && main.Review() && later < 0) {
            if (shown() > atOpen) later = shown();
        }
        if ((later > 0 || at.cycle > 100000) && main.CurrentRun().Running()) main.StopAndStore();
    });
    main.StartRun();
    ASSERT_NE(main.Review(), nullptr);
    EXPECT_EQ(atOpen, 20);
    EXPECT_GT(later, 20) << "the review did not follow the run";
    EXPECT_EQ(main.Review()->Runs().front().summary, &main.Summary());

    // Asked for at a moment, as the strip asks: zoomed in about it.
    const TimePoint first = *main.Summary().First();
    const TimePoint last = *main.Summary().Last();
    const TimePoint at = first + (last - first) / 2;
    emit main.Chart().reviewRequested(
        std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count());
    EXPECT_FALSE(main.Review()->View().ShowsWhole());
    EXPECT_LE(main.Review()->View().From(), at);
    EXPECT_GT(main.Review()->View().To(), at);
    main.Review()->close();
}

}  // namespace
}  // namespace zarvel

namespace zarvel {
namespace {

// The log keeps times to the millisecond: its samples are further apart.
constexpr auto kLogApart = 2ms;

// A log written by the program's own SampleLog: `runs` runs of `perRun`
// samples each, as PlantedRun makes them kLogApart apart, one after the other.
std::vector<JudgedSample> WriteLog(const std::filesystem::path& path, int runs, long long perRun,
                                   long long firstNumber = 1) {
    SampleLog log;
    EXPECT_FALSE(log.Open(path));
    std::vector<JudgedSample> written;
    PlantedRun planted(firstNumber + perRun - 1, kLogApart);
    for (int run = 1; run <= runs; ++run) {
        for (std::size_t i = static_cast<std::size_t>(firstNumber - 1); i < planted.samples.size(); ++i) {
            JudgedSample judged = planted.samples[i];
            judged.sample.stamp.run = run;
            judged.sample.stamp.when += std::chrono::minutes(run - 1);
            judged.sample.stamp.sizeKilobytes = 2000;
            EXPECT_FALSE(log.Add(RecordOf(judged.sample, {"/var/tmp"})));
            written.push_back(judged);
        }
    }
    EXPECT_FALSE(log.Close());
    return written;
}

class OpenLogTest : public ::testing::Test {
protected:
    OpenLogTest() {
        main.SetReporter([this](const QString& message) { errors << message; });
    }
    ~OpenLogTest() override {
        if (main.Review()) main.Review()->close();
    }

    TempDir dir;
    MainWindow main{dir.path()};
    QStringList errors;
};

TEST_F(OpenLogTest, ALogsRunsAreReviewedWithEveryStallMarked) {
    const std::filesystem::path path = dir / "log.csv";
    const std::vector<JudgedSample> written = WriteLog(path, 2, 20'000);
    main.OpenLog(path);
    QTRY_VERIFY(main.Review() && main.Review()->isVisible());
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    ReviewWindow& review = *main.Review();
    ASSERT_EQ(review.Runs().size(), 2u);
    EXPECT_TRUE(review.Runs()[0].name.startsWith(QStringLiteral("run 1 of log.csv, from ")))
        << review.Runs()[0].name.toStdString();
    EXPECT_TRUE(review.Runs()[1].name.startsWith(QStringLiteral("run 2 of log.csv")));
    EXPECT_TRUE(review.Runs()[0].context.contains(QStringLiteral("/var/tmp")));
    EXPECT_EQ(review.ShownRun(), 0u);
    EXPECT_EQ(review.View().Summary()->Count(), 20'000);

    // The log's stalls, judged afresh against the run's median, are the
    // stalls planted; each marked at every zoom.
    PlantedRun planted(20'000, kLogApart);
    ASSERT_EQ(review.View().Summary()->Stalls().size(), planted.stalls.size());
    ReviewView& view = review.View();
    for (const JudgedSample& stall : planted.stalls) {
        SCOPED_TRACE(stall.sample.stamp.number);
        view.ShowWhole();
        for (int levels = 0; levels < 40 && !view.DrawsPoints(); ++levels) {
            ExpectMarksOfEveryStall(view, planted);
            view.ZoomAbout(ReviewView::kZoomStep * ReviewView::kZoomStep, view.XOf(stall.sample.stamp.when));
        }
        ASSERT_TRUE(view.DrawsPoints());
        ExpectMarksOfEveryStall(view, planted);
    }
    review.ShowRun(1);
    EXPECT_EQ(review.View().Summary()->Count(), 20'000);
    EXPECT_GE(review.View().From(), kStart);
}

TEST_F(OpenLogTest, ALogStillBeingWrittenIsFollowed) {
    const std::filesystem::path path = dir / "growing.csv";
    WriteLog(path, 1, 1000);
    main.OpenLog(path);
    QTRY_VERIFY(main.Review() && main.Review()->isVisible());
    ASSERT_EQ(main.OpenedLogs().size(), 1u);
    EXPECT_EQ(main.Review()->View().Summary()->Count(), 1000);
    WriteLog(path, 1, 500, 1001);
    main.OpenedLogs().front()->ReadPiece();
    main.Review()->DrawIfDue();
    EXPECT_EQ(main.Review()->View().Summary()->Count(), 1500);
    long long shown = 0;
    for (const SummaryColumn& column : main.Review()->View().Columns()) shown += column.count;
    EXPECT_EQ(shown, 1500);
}

// A log that cannot be shown is said, naming the file; the window goes on.
TEST_F(OpenLogTest, ALogThatCannotBeReadIsReportedByName) {
    struct Case {
        const char* name;
        const char* contents;  // none: no file at all
        const char* said;
    };
    const Case kCases[] = {{"missing.csv", nullptr, "missing.csv"},
                           {"empty.csv", "", "empty.csv"},
                           {"junk.csv", "\x01\x02\x03 not a log\n", "junk.csv"},
                           {"header.csv", kCsvHeader.data(), "header.csv"}};
    for (const Case& bad : kCases) {
        SCOPED_TRACE(bad.name);
        errors.clear();
        if (bad.contents) std::ofstream(dir / bad.name, std::ios::binary) << bad.contents;
        main.OpenLog(dir / bad.name);
        QTRY_VERIFY(!errors.isEmpty());
        EXPECT_TRUE(errors.front().contains(QString::fromUtf8(bad.said))) << errors.front().toStdString();
        QTRY_VERIFY(main.OpenedLogs().empty());
        EXPECT_TRUE(!main.Review() || !main.Review()->isVisible());
    }
}

TEST_F(OpenLogTest, ACancelledLoadLeavesNothingOpen) {
    const std::filesystem::path path = dir / "log.csv";
    WriteLog(path, 1, 2000);
    main.OpenLog(path);
    ASSERT_EQ(main.OpenedLogs().size(), 1u);
    ASSERT_NE(main.OpenedLogs().front()->Progress(), nullptr);
    // Its Cancel, as a click would.
    auto* cancel = main.OpenedLogs().front()->Progress()->findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    QTRY_VERIFY(main.OpenedLogs().empty());
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_EQ(main.Review(), nullptr);
}

TEST_F(OpenLogTest, ALogDroppedOnTheWindowOpens) {
    const std::filesystem::path path = dir / "dropped.csv";
    WriteLog(path, 1, 300);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(path.string()))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&main, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&main, &drop);
    QTRY_VERIFY(main.Review() && main.Review()->isVisible());
    EXPECT_EQ(main.Review()->View().Summary()->Count(), 300);
}

}  // namespace
}  // namespace zarvel
