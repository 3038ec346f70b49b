#include "widgets/run_strip.h"

#include <QMimeData>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "chart/run_summary.h"
#include "chart/sample_chart.h"
#include "widgets/chart_control.h"
#include "widgets/plot_colours.h"

namespace zarvel {
namespace {

using namespace std::chrono_literals;
using TimePoint = std::chrono::system_clock::time_point;

// 14:03:12 UTC on 16 December 2026.
const TimePoint kStart = std::chrono::sys_days(std::chrono::year_month_day(
                             std::chrono::year(2026), std::chrono::month(12), std::chrono::day(16))) +
                         14h + 3min + 12s;

// The chart with a run's summary for its strip; `Feed` gives a sample to both,
// as the window's run does.
class RunStripTest : public ::testing::Test {
protected:
    RunStripTest() {
        chart.resize(633, 329);
        LayOutRows(chart.Rows(), 300);
        chart.SetSummary(&summary);
    }
    void Feed(const JudgedSample& judged, bool toRows = true) {
        summary.Add(judged);
        if (toRows) PushSample(chart.Rows(), judged);
    }
    // An ordinary sample of 1 ms at `when`, judged against a median of 1 ms.
    static JudgedSample Ordinary(TimePoint when, long long number, float seconds = 0.001f) {
        return JudgedSample{{seconds, SampleStamp{.when = when, .run = 1, .number = number}}, 0.001};
    }
    RunSummary summary;
    ChartControl chart;
};

long long CountColour(const QImage& image, QRect area, const QColor& colour) {
    long long found = 0;
    area &= image.rect();
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) found += image.pixelColor(x, y) == colour;
    return found;
}

QRect Scaled(QRect logical, int scale) { return QRect(logical.topLeft() * scale, logical.size() * scale); }

TEST_F(RunStripTest, TheCopiedPictureMarksEachStallInItsCausesColourLongAfterItLeftTheRows) {
    struct Case {
        const char* what;
        int at;  // the sample's index in the run
        SampleSplit split;
        StallMark mark;
    };
    const Case cases[] = {
        {"the first sample, working", 0, {0.049f, 0.0005f, 0.0005f, SplitKind::Full}, StallMark::Working},
        {"waiting for a CPU", 3000, {0.0005f, 0.049f, 0.0005f, SplitKind::Full}, StallMark::WaitingForCpu},
        {"asleep", 7001, {0.0005f, 0.0005f, 0.049f, SplitKind::Full}, StallMark::Asleep},
        {"not measured", 12345, {}, StallMark::Other},
    };
    constexpr int kSamples = 20'000;  // some 36 samples a pixel column
    std::map<int, const Case*> stallAt;
    for (const Case& c : cases) stallAt[c.at] = &c;
    for (int i = 0; i < kSamples; ++i) {
        JudgedSample judged = Ordinary(kStart + i * 100us, 1 + i);
        if (auto found = stallAt.find(i); found != stallAt.end()) {
            judged.sample.seconds = 0.05f;
            judged.sample.stamp.split = found->second->split;
            ASSERT_EQ(MarkOf(judged), found->second->mark) << found->second->what;
        }
        Feed(judged);
    }
    ASSERT_EQ(chart.Rows().MarkedRows(), 0) << "the stalls have left the rows";

    const QImage copied = qvariant_cast<QImage>(chart.ClipboardData()->imageData());
    const auto scale =
        static_cast<int>(std::lround(ChartControl::kDocumentScale * chart.devicePixelRatioF()));
    ASSERT_EQ(copied.width(), scale * chart.width());
    const RunStrip& strip = chart.Strip();
    const QRect lane = strip.MarkRect();
    const std::optional<RunStrip::Range> range = strip.TimeRange();
    ASSERT_TRUE(range);
    for (const Case& c : cases) {
        const int column = strip.ColumnOf(*range, kStart + c.at * 100us);
        const QColor colour = MarkColour(c.mark);
        // At the stall's own column, and nowhere else in the lane.
        const QRect at(lane.left() + column, lane.top(), 1, lane.height());
        EXPECT_EQ(CountColour(copied, Scaled(at, scale), colour), scale * scale * lane.height()) << c.what;
        EXPECT_EQ(CountColour(copied, Scaled(lane, scale), colour), 2 * scale * scale * lane.height())
            << c.what;
    }
    // The band of the samples holds no mark's colour: the marks are above it.
    for (StallMark mark : kStallMarks)
        EXPECT_EQ(CountColour(copied, Scaled(strip.LineRect(), scale), MarkColour(mark)), 0);

    // And on screen, drawn the same in the screen's own pixels.
    chart.Refresh();
    const QImage screen = chart.grab().toImage();
    ASSERT_EQ(screen.width(), chart.width());
    for (const Case& c : cases) {
        const int column = strip.ColumnOf(*range, kStart + c.at * 100us);
        const QRect at(lane.left() + column, lane.top(), 1, lane.height());
        EXPECT_EQ(CountColour(screen, at, MarkColour(c.mark)), lane.height()) << c.what;
        EXPECT_EQ(CountColour(screen, lane, MarkColour(c.mark)), 2 * lane.height()) << c.what;
    }
}

TEST_F(RunStripTest, AColumnWithStallsOfSeveralCausesShowsEachOfThem) {
    for (int i = 0; i < 10; ++i) Feed(Ordinary(kStart + i * 1ms, 1 + i));
    // Two stalls a nanosecond apart share a pixel column.
    JudgedSample working = Ordinary(kStart + 10ms + 500us, 11, 0.05f);
    working.sample.stamp.split = {0.049f, 0.0005f, 0.0005f, SplitKind::Full};
    JudgedSample asleep = Ordinary(kStart + 10ms + 500us + 1ns, 12, 0.05f);
    asleep.sample.stamp.split = {0.0005f, 0.0005f, 0.049f, SplitKind::Full};
    Feed(working, false);
    Feed(asleep, false);
    for (int i = 0; i < 10; ++i) Feed(Ordinary(kStart + 11ms + i * 1ms, 13 + i), false);
    const QImage picture = chart.Picture(1.0);
    const RunStrip& strip = chart.Strip();
    const int column = strip.ColumnOf(*strip.TimeRange(), working.sample.stamp.when);
    ASSERT_EQ(column, strip.ColumnOf(*strip.TimeRange(), asleep.sample.stamp.when));
    const QRect lane = strip.MarkRect();
    const QRect at(lane.left() + column, lane.top(), 1, lane.height());
    EXPECT_GT(CountColour(picture, at, MarkColour(StallMark::Working)), 0);
    EXPECT_GT(CountColour(picture, at, MarkColour(StallMark::Asleep)), 0);
    EXPECT_EQ(CountColour(picture, at, MarkColour(StallMark::Working)) +
                  CountColour(picture, at, MarkColour(StallMark::Asleep)),
              lane.height());
}

// Every sample drawn as a line, the brute force the strip must match: the
// pale line through every sample in the order taken, then the line through
// each column's largest sample.
QImage EverySampleDrawn(const RunStrip& strip, const std::vector<JudgedSample>& samples, QImage canvas) {
    const QRect band = strip.LineRect();
    const RunStrip::Range range = *strip.TimeRange();
    const PlotColours colours = PlotColours::Picture();
    QPainter painter(&canvas);
    painter.fillRect(band, colours.background);
    QPen pen(Mix(colours.line, colours.background, 0.4), 1);
    pen.setCapStyle(Qt::SquareCap);
    painter.setPen(pen);
    std::map<int, float> largest;
    std::optional<QPoint> previous;
    for (const JudgedSample& judged : samples) {
        const int column = strip.ColumnOf(range, judged.sample.stamp.when);
        const QPoint at(band.left() + column, strip.RowOf(judged.sample.seconds));
        painter.drawLine(previous.value_or(at), at);
        previous = at;
        auto [kept, added] = largest.try_emplace(column, judged.sample.seconds);
        if (!added) kept->second = std::max(kept->second, judged.sample.seconds);
    }
    pen.setColor(colours.line);
    painter.setPen(pen);
    previous.reset();
    for (auto [column, seconds] : largest) {
        const QPoint at(band.left() + column, strip.RowOf(seconds));
        painter.drawLine(previous.value_or(at), at);
        previous = at;
    }
    return canvas;
}

TEST_F(RunStripTest, TheStripFromTheSummaryHasThePixelsOfEverySampleDrawnAsALine) {
    struct Case {
        const char* what;
        int chartWidth;
        int samples;
        std::chrono::nanoseconds meanGap;
    };
    const Case cases[] = {
        {"fewer samples than columns", 633, 150, 2ms},
        {"a few samples a column", 633, 2'000, 300us},
        {"many samples a column, narrow", 400, 30'000, 20us},
        {"many samples a column, wide", 1100, 60'000, 40us},
        {"a lone sample", 633, 1, 1ms},
    };
    for (const Case& c : cases) {
        summary.Clear();
        chart.resize(c.chartWidth, 329);
        std::mt19937 random(static_cast<unsigned>(c.samples));
        std::lognormal_distribution<float> seconds(std::log(0.001f), 0.6f);
        std::exponential_distribution<double> gaps(1.0);
        std::bernoulli_distribution large(0.002);
        std::vector<JudgedSample> samples;
        TimePoint when = kStart;
        for (int i = 0; i < c.samples; ++i) {
            const float value = large(random) ? 0.03f + seconds(random) : seconds(random);
            // No median: no stalls, only the line.
            samples.push_back(
                JudgedSample{{value, SampleStamp{.when = when, .run = 1, .number = 1 + i}}, 0.0});
            when += std::chrono::nanoseconds(static_cast<long long>(gaps(random) * c.meanGap.count()));
        }
        for (const JudgedSample& judged : samples) Feed(judged, false);

        const QImage picture = chart.Picture(1.0);
        const QImage expected = EverySampleDrawn(chart.Strip(), samples, picture);
        const QRect band = chart.Strip().LineRect();
        ASSERT_GT(band.width(), c.chartWidth / 2) << c.what;
        ASSERT_GE(band.height(), 20) << c.what;
        int differing = 0, inked = 0;
        for (int y = band.top(); y <= band.bottom(); ++y) {
            for (int x = band.left(); x <= band.right(); ++x) {
                differing += picture.pixel(x, y) != expected.pixel(x, y);
                inked += picture.pixelColor(x, y) != QColor(Qt::white);
            }
        }
        EXPECT_EQ(differing, 0) << c.what;
        EXPECT_GE(inked, std::min(c.samples, band.width() / 2)) << c.what;
    }
}

TEST_F(RunStripTest, TheRowsSpanIsHighlightedWhereTheRowsAreInTheRun) {
    constexpr int kSamples = 10'000;
    for (int i = 0; i < kSamples; ++i) Feed(Ordinary(kStart + i * 1ms, 1 + i));
    const QImage picture = chart.Picture(1.0);
    const RunStrip& strip = chart.Strip();
    const RunStrip::Range range = *strip.TimeRange();
    const ChartSpan span = SpanOf(chart.Rows());
    ASSERT_EQ(span.samples, 301);
    const QRect band = strip.LineRect();
    const int from = band.left() + strip.ColumnOf(range, span.oldest.when);
    const int to = band.left() + strip.ColumnOf(range, span.newest.when);
    ASSERT_LT(to - from, band.width() / 10);
    const QColor highlight = Mix(kLineBlue, Qt::white, 0.16);
    EXPECT_GT(CountColour(picture, QRect(from + 1, band.top(), to - from - 1, band.height()), highlight),
              (to - from - 1) * band.height() / 2);
    EXPECT_EQ(
        CountColour(picture, QRect(band.left(), band.top(), from - band.left(), band.height()), highlight),
        0);

    // A run's first samples: the span is the whole strip.
    summary.Clear();
    LayOutRows(chart.Rows(), 300);
    for (int i = 0; i < 100; ++i) Feed(Ordinary(kStart + i * 1ms, 1 + i));
    const QImage early = chart.Picture(1.0);
    EXPECT_GT(
        CountColour(early, QRect(band.left() + 1, band.top(), band.width() - 2, band.height()), highlight),
        band.width() * band.height() / 2);
}

void ClickAt(ChartControl& chart, Qt::MouseButton button, QPoint at) {
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, at, chart.mapToGlobal(at), button,
                          type == QEvent::MouseButtonPress ? button : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&chart, &event);
    }
}

TEST_F(RunStripTest, AClickOnTheStripAsksForTheReviewAtTheMomentUnderIt) {
    QSignalSpy asked(&chart, &ChartControl::reviewRequested);
    chart.Refresh();
    const QPoint inStrip = chart.Strip().LineRect().center();
    // No run yet: nothing to review.
    ClickAt(chart, Qt::LeftButton, inStrip);
    EXPECT_EQ(asked.size(), 0);

    for (int i = 0; i < 10'001; ++i) Feed(Ordinary(kStart + i * 1ms, 1 + i), false);
    chart.Refresh();
    const RunStrip& strip = chart.Strip();
    const QRect band = strip.LineRect();
    // The middle of column `column` of a run of 10 s.
    auto middleOf = [&](int column) {
        const std::chrono::nanoseconds run = 10s;
        return kStart + run * column / band.width() + run / band.width() / 2;
    };
    struct Click {
        const char* what;
        QPoint at;
        std::optional<TimePoint> asked;
    };
    const Click clicks[] = {
        {"the first column", QPoint(band.left(), band.center().y()), middleOf(0)},
        {"the last column, in the times' labels", QPoint(band.right(), strip.outerRect().bottom() - 1),
         middleOf(band.width() - 1)},
        {"the middle", QPoint(band.left() + band.width() / 2, band.top()), middleOf(band.width() / 2)},
        {"the lane of marks", QPoint(band.left() + band.width() / 4, strip.MarkRect().center().y()),
         middleOf(band.width() / 4)},
        {"the plot above", chart.axisRect()->rect().center(), std::nullopt},
        {"left of the strip", QPoint(band.left() - 3, band.center().y()), std::nullopt},
    };
    for (const Click& click : clicks) {
        asked.clear();
        ClickAt(chart, Qt::LeftButton, click.at);
        if (!click.asked) {
            EXPECT_EQ(asked.size(), 0) << click.what;
            continue;
        }
        ASSERT_EQ(asked.size(), 1) << click.what;
        const auto nanoseconds = asked.takeFirst().at(0).toLongLong();
        const TimePoint moment{std::chrono::nanoseconds(nanoseconds)};
        EXPECT_LE(std::chrono::abs(moment - *click.asked), 2us) << click.what;
    }
    // The right button opens the menu and asks for no review.
    asked.clear();
    ClickAt(chart, Qt::RightButton, inStrip);
    EXPECT_EQ(asked.size(), 0);
}

}  // namespace
}  // namespace zarvel
