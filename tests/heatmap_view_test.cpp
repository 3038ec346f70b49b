// The review's heatmap and percentile lines, as drawn.
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "base/duration_text.h"
#include "base/local_time.h"
#include "chart/run_summary.h"
#include "widgets/heatmap_paint.h"
#include "widgets/plot_colours.h"
#include "widgets/review_view.h"
#include "widgets/review_window.h"

namespace zarvel {
namespace {

using namespace std::chrono_literals;
using TimePoint = RunSummary::TimePoint;

// The start sits 123 ms past a whole second, so the run's 2 s (20,000 samples 100 us apart) cross
// window edges aligned to the length. With 500 ms windows, the run spans five of them, from the
// second before to the one after. With 1 s windows, it spans three.
const TimePoint kStart = TimePoint(std::chrono::seconds(1'797'000'000)) + 123ms;
constexpr auto kApart = 100us;
constexpr float kFast = 0.0003f, kSlow = 0.02f;

// Two groups of samples: 300 us, and one in four at 20 ms; no stall among
// them (their reference is the slow one), one every 100 us.
struct TwoGroups {
    // Each sample goes both into the summary and into the plain list, in the same order, so that
    // tests can compare what the view shows with a direct pass. Numbers are 1-based, so sample i
    // has number i + 1.
    explicit TwoGroups(int count = 20'000) {
        for (int i = 0; i < count; ++i) {
            JudgedSample judged;
            judged.reference = kSlow;
            judged.sample.seconds = i % 4 == 0 ? kSlow : kFast;
            judged.sample.stamp.when = kStart + kApart * i;
            judged.sample.stamp.run = 1;
            judged.sample.stamp.number = i + 1;
            samples.push_back(judged);
            summary.Add(judged);
        }
    }
    RunSummary summary;
    std::vector<JudgedSample> samples;
};

// The sum of absolute differences over the red, green and blue channels, from 0 to 765; a loose
// threshold on it tolerates antialiased line edges.
int ColourDistance(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

class HeatmapViewTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so run's summary exists before SetSummary stores its
    // address. They are destroyed in reverse, so the view goes before the summary it points to.
    HeatmapViewTest() {
        view.resize(820, 420);
        view.SetSummary(&run.summary);
        view.SetDisplay(ReviewView::Display::Heatmap);
    }
    TwoGroups run;
    ReviewView view;
};

// The lightness uses the Rec. 709 luma weights, and it must strictly rise over all 21 steps.
TEST(HeatColours, RiseInLightnessFromDarkVioletToYellow) {
    const QColor low = QColor::fromRgb(HeatColour(0)), high = QColor::fromRgb(HeatColour(1));
    EXPECT_GT(low.blue(), low.green());        // violet
    EXPECT_GT(high.red(), high.blue() + 100);  // yellow
    double last = -1;
    for (int i = 0; i <= 20; ++i) {
        const QColor colour = QColor::fromRgb(HeatColour(i / 20.0));
        const double lightness = 0.2126 * colour.redF() + 0.7152 * colour.greenF() + 0.0722 * colour.blueF();
        EXPECT_GT(lightness, last) << i;
        last = lightness;
    }
    // One sample maps to 0 and the fullest count to 1. For 31 of 1000, ln 31 / ln 1000 ≈ 0.497,
    // which is consistent with a logarithmic share.
    EXPECT_EQ(HeatShare(1, 1000), 0.0);
    EXPECT_EQ(HeatShare(1000, 1000), 1.0);
    EXPECT_NEAR(HeatShare(31, 1000), 0.5, 0.01);
}

// Each cell with samples is drawn in its count's colour; a value where no
// sample is keeps the plot's background.
TEST_F(HeatmapViewTest, TheHeatmapShowsColourWhereTheSamplesAre) {
    // The widget is rendered offscreen, and its pixels are compared exactly against the colour the
    // count should give.
    const QImage image = view.grab().toImage();
    const QRect plot = view.PlotArea();
    const HeatColumns& heat = view.Heat();
    // The heat has one column per plot pixel, so a column index is a pixel offset from the plot's
    // left edge.
    ASSERT_EQ(heat.width, plot.width());
    ASSERT_GT(view.HeatMost(), 0u);
    const PlotColours colours = PlotColours::Screen(view.palette());
    int checked = 0;
    // Columns are sampled every 37 px, staying 10 px clear of the plot's edges. Two values per
    // column must give more than 20 checks in all.
    for (int column = 10; column < plot.width() - 10; column += 37) {
        const int x = plot.left() + column;
        for (float value : {kFast, kSlow}) {
            // The floor of the value's y gives the pixel row containing it.
            const int y = static_cast<int>(std::floor(view.YOf(value)));
            const std::uint64_t count = heat.Count(column, HeatBinOf(value));
            ASSERT_GT(count, 0u) << column;
            EXPECT_EQ(image.pixelColor(x, y).rgb(), HeatColour(HeatShare(count, view.HeatMost())))
                << "column " << column << ", " << value << " s";
            ++checked;
        }
        // 3 ms, between the groups: nothing.
        const QColor empty = image.pixelColor(x, static_cast<int>(std::floor(view.YOf(0.003))));
        EXPECT_TRUE(empty.rgb() == colours.background.rgb() || empty.rgb() == colours.grid.rgb())
            << "column " << column << ": " << empty.name().toStdString();
    }
    EXPECT_GT(checked, 20);
    // Three times the fast samples as slow ones: the fast cells are the lighter.
    const int column = plot.width() / 2;
    EXPECT_GT(heat.Count(column, HeatBinOf(kFast)), heat.Count(column, HeatBinOf(kSlow)));
}

TEST_F(HeatmapViewTest, TheScaleGoesFromOneSampleToTheFullestCell) {
    const QImage image = view.grab().toImage();
    // The bar lies right of the plot. Its bottom pixel shows the colour for one sample and its top
    // the colour for the fullest cell.
    const QRect bar = view.ScaleBar();
    EXPECT_GT(bar.left(), view.PlotArea().right());
    EXPECT_EQ(image.pixelColor(bar.center().x(), bar.bottom()).rgb(), HeatColour(0));
    EXPECT_EQ(image.pixelColor(bar.center().x(), bar.top()).rgb(), HeatColour(1));
    EXPECT_EQ(view.HeatMost(), view.Heat().Most());
    // The band has no scale, and its plot is the wider.
    const int heatWidth = view.PlotArea().width();
    // Switching to the band drops the scale, so the plot widens and there is no fullest cell (0).
    view.SetDisplay(ReviewView::Display::Band);
    EXPECT_GT(view.PlotArea().width(), heatWidth);
    EXPECT_EQ(view.HeatMost(), 0u);
}

// The readout of a cell: its time span, its value range, and its count as a
// pass over the samples gives it; Up and Down move it a bin.
TEST_F(HeatmapViewTest, TheReadoutOfACellSaysItsSpanRangeAndCount) {
    // The C locale keeps the duration and number text fixed for comparison.
    QLocale::setDefault(QLocale::c());
    const QRect plot = view.PlotArea();
    // Half a pixel into column 200, whose time span runs from the time at its left edge to the
    // time at the next one.
    const double x = plot.left() + 200.5;
    const TimePoint from = view.TimeAt(plot.left() + 200), to = view.TimeAt(plot.left() + 201);
    long long fast = 0;
    // The expected count of fast samples in that column comes from a direct pass over them.
    for (const JudgedSample& judged : run.samples) {
        if (judged.sample.stamp.when >= from && judged.sample.stamp.when < to &&
            judged.sample.seconds == kFast)
            ++fast;
    }
    ASSERT_GT(fast, 1);
    view.PointAt(QPointF(x, view.YOf(kFast)));
    const int bin = HeatBinOf(kFast);
    const QString range =
        QString::fromStdString(DurationText(HeatBinLow(bin)) + " to " + DurationText(HeatBinHigh(bin)));
    const QString readout = view.Readout();
    EXPECT_TRUE(readout.contains(range)) << readout.toStdString() << " / " << range.toStdString();
    EXPECT_TRUE(readout.contains(QStringLiteral(" · %1 samples").arg(fast))) << readout.toStdString();
    const auto [fromText, toText] = SpanEndsText(from, to);
    EXPECT_TRUE(readout.startsWith(QString::fromStdString(fromText + " to " + toText)))
        << readout.toStdString();

    // The bin above kFast is empty, because the slow group lies about nine bins higher. Down
    // returns to the identical readout.
    QTest::keyClick(&view, Qt::Key_Up);
    const QString above = QString::fromStdString(DurationText(HeatBinLow(bin + 1)) + " to " +
                                                 DurationText(HeatBinHigh(bin + 1)));
    EXPECT_TRUE(view.Readout().contains(above)) << view.Readout().toStdString();
    EXPECT_TRUE(view.Readout().endsWith(QStringLiteral(" · 0 samples"))) << view.Readout().toStdString();
    QTest::keyClick(&view, Qt::Key_Down);
    EXPECT_EQ(view.Readout(), readout);
    QLocale::setDefault(QLocale::system());
}

// The stalls keep their marks over the heatmap.
TEST_F(HeatmapViewTest, StallsStayMarked) {
    // The stall is a copy of the last sample, one step later and with the next number. Its
    // reference is far below its 0.2 s value, so it counts as a stall, unlike the two groups.
    JudgedSample stall = run.samples.back();
    stall.reference = 0.0003;
    stall.sample.seconds = 0.2f;
    stall.sample.stamp.when += kApart;
    stall.sample.stamp.number += 1;
    stall.sample.stamp.split = {0.2f, 0, 0, SplitKind::Full};
    run.summary.Add(stall);
    // The view is told the summary grew, so it rebuilds what it draws.
    view.SummaryChanged();
    const QImage image = view.grab().toImage();
    const int x = static_cast<int>(std::floor(view.XOf(stall.sample.stamp.when)));
    const QRect band = view.MarkBand();
    bool marked = false;
    // The mark is looked for one pixel either side of its x, to allow for rounding, one row below
    // the band's top.
    for (int dx = -1; dx <= 1; ++dx)
        marked |= image.pixelColor(x + dx, band.top() + 1).rgb() == MarkColour(StallMark::Working).rgb();
    EXPECT_TRUE(marked);
}

// The lines are drawn in their colours, at the windows' percentiles.
TEST_F(HeatmapViewTest, ThePercentileLinesAreDrawnAtTheWindowsPercentiles) {
    for (ReviewView::Display display : {ReviewView::Display::Heatmap, ReviewView::Display::Band}) {
        view.SetDisplay(display);
        // There are five 500 ms windows, as worked out above kStart.
        view.SetPercentileWindows(std::chrono::milliseconds(500));
        const SummaryPercentiles& lines = view.Percentiles();
        ASSERT_EQ(lines.windows.size(), 5u);  // 2 s from a time 123 ms past a second
        const QImage image = view.grab().toImage();
        const std::array<QColor, 3> colours = PercentileColours();
        // Window 1 lies wholly inside the run. With one in four samples slow, the first percentile
        // sees the fast group and the second the slow one.
        const PercentileWindow& window = lines.windows[1];
        EXPECT_EQ(window.values[0], kFast);
        EXPECT_EQ(window.values[1], kSlow);
        // The line is sought at the window's middle, within two rows of each percentile's y.
        const int x = static_cast<int>((view.XOf(window.from) + view.XOf(window.to)) / 2);
        for (std::size_t p : {std::size_t{0}, std::size_t{2}}) {
            const double y = view.YOf(window.values[p]);
            int nearest = 1000;
            for (int dy = -2; dy <= 2; ++dy)
                nearest = std::min(nearest,
                                   ColourDistance(image.pixelColor(x, static_cast<int>(y) + dy), colours[p]));
            EXPECT_LT(nearest, 60) << "p" << kWindowPercentiles[p];
        }
    }
    // nullopt turns the lines off and empties the windows.
    view.SetPercentileWindows(std::nullopt);
    EXPECT_TRUE(view.Percentiles().windows.empty());
}

// The window fits the zoom: about 24 pixels, a round length.
TEST_F(HeatmapViewTest, WindowsThatFitTheZoomAreRoundAndFollowIt) {
    view.SetPercentileWindows(ReviewView::kFitsZoom);
    const auto wide = view.Percentiles().length;
    // The run's 2 s over 666 pixels: 24 of them are 72 ms, rounded up.
    EXPECT_EQ(wide, 100ms);
    // At 200 ms, 24 px cover about 7 ms, so the rounded length drops below 100 ms.
    view.ShowSpan(kStart, kStart + 200ms);
    EXPECT_LT(view.Percentiles().length, wide);
}

class HeatmapWindowTest : public ::testing::Test {
protected:
    // The window starts with the fixture's run. The test below replaces it with a run of its own.
    HeatmapWindowTest() : window(ViewHooks{}) {
        window.SetRuns({ReviewRun{QStringLiteral("run 1"), QStringLiteral("context"), &run.summary, {}}});
    }
    TwoGroups run;
    ReviewWindow window;
};

// The choosers show the heatmap and the lines; the worst windows are named
// and a click on one zooms to it.
TEST_F(HeatmapWindowTest, TheWorstWindowIsNamedAndAClickGoesThere) {
    QLocale::setDefault(QLocale::c());
    // Fast samples, and 20 slow ones together in the run's second second: its p99.9.
    RunSummary summary;
    // Each sample is taken by copy, so run.samples is untouched. Numbers 12,346 to 12,365 are the
    // 20 samples from 1.2345 s after kStart, which fall in the second 1 s window (index 1).
    for (JudgedSample judged : run.samples) {
        const long long number = judged.sample.stamp.number;
        judged.sample.seconds = number > 12'345 && number <= 12'365 ? 0.4f : kFast;
        summary.Add(judged);
    }
    // `summary` is a local, while the window is a fixture member.
    window.SetRuns({ReviewRun{QStringLiteral("run 1"), QStringLiteral("context"), &summary, {}}});
    auto* display = window.findChild<QComboBox*>(QStringLiteral("Display"));
    auto* percentiles = window.findChild<QComboBox*>(QStringLiteral("Percentiles"));
    ASSERT_TRUE(display && percentiles);
    // Emitting activated mimics a user's choice; index 1 is the heatmap.
    display->activated(1);
    EXPECT_EQ(window.View().Shown(), ReviewView::Display::Heatmap);
    EXPECT_EQ(display->currentIndex(), 1);
    // Setting the windows from code must also move the chooser to match.
    window.ShowPercentiles(std::chrono::seconds(1));
    EXPECT_EQ(percentiles->currentIndex(), 1);
    ASSERT_EQ(window.View().Percentiles().windows.size(), 3u);  // 2 s from 14:…:00.123
    const PercentileWindow& worst = window.View().Percentiles().windows[1];
    const QString text = window.WorstText();
    const auto [from, to] = SpanEndsText(worst.from, worst.to);
    // The worst p99.9 is the 0.4 s stalls, and its span is written with an en dash.
    EXPECT_TRUE(text.contains(QString::fromStdString("worst p99.9: " + from + "–" + to + ", 400 ms")))
        << text.toStdString();
    auto* label = window.findChild<QLabel*>(QStringLiteral("WorstWindows"));
    ASSERT_TRUE(label);
    // The link's target is "2", while the worst window is index 1. Following it must zoom the view
    // to exactly that window.
    EXPECT_TRUE(label->text().contains(QStringLiteral("<a href=\"2\">"))) << label->text().toStdString();
    label->linkActivated(QStringLiteral("2"));
    EXPECT_EQ(window.View().From(), worst.from);
    EXPECT_EQ(window.View().To(), worst.to);
    // Index 0 turns the lines off, which clears the worst text and hides the label.
    percentiles->activated(0);
    EXPECT_TRUE(window.WorstText().isEmpty());
    EXPECT_TRUE(label->isHidden());
    QLocale::setDefault(QLocale::system());
}

}  // namespace
}  // namespace zarvel
