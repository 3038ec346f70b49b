#include "widgets/chart_control.h"

#include <QAccessible>
#include <QContextMenuEvent>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <vector>

#include "base/duration_text.h"
#include "chart/readout.h"
#include "chart/sample_chart.h"
#include "chart/stall_mark.h"
#include "clipboard.h"
#include "dark_palette.h"
#include "widgets/qt_text.h"
#include "zone_for_test.h"

// Failed comparisons of texts show the texts.
void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace zarvel {
namespace {

class ChartControlTest : public ::testing::Test {
protected:
    ChartControlTest() {
        chart.resize(633, 329);
        LayOutRows(chart.Rows(), 300);
    }
    void SetWidth(int width) {
        SetRowCount(chart.Rows(), *RowCount::ForWidth(width));
        LayOutRows(chart.Rows(), width);
    }
    ChartControl chart;
};

using namespace std::chrono_literals;

// 14:03:12 UTC on 16 December 2026.
const std::chrono::system_clock::time_point kStart =
    std::chrono::sys_days(
        std::chrono::year_month_day(std::chrono::year(2026), std::chrono::month(12), std::chrono::day(16))) +
    14h + 3min + 12s;

// Fills the chart's rows with samples of run 2 numbered from 12,001, 1 ms
// and more, each a millisecond after the one before.
void FillRun(ChartRows& rows) {
    for (int i = 0; i < rows.RowCount(); ++i) {
        PushSample(rows, 0.001f * static_cast<float>(1 + i % 9),
                   SampleStamp{.when = kStart + i * 1ms, .run = 2, .number = 12001 + i});
    }
}

// Where the pointer stands over row `index` (from 0), halfway up the plot.
QPointF PixelOfRow(const ChartControl& chart, int index) {
    return QPointF(chart.xAxis->coordToPixel(index), chart.axisRect()->rect().center().y());
}

void MovePointer(ChartControl& chart, QPointF at) {
    QMouseEvent move(QEvent::MouseMove, at, chart.mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&chart, &move);
}

// What the overlay of cursor and readout shows.
bool CursorShows(const ChartControl& chart) {
    for (int i = 0; i < chart.itemCount(); ++i) {
        if (chart.item(i)->visible()) return true;
    }
    return false;
}

// The share of the pixels in `area` of `image` that are light (lightness
// above 170) and that are dark (below 90).
struct Shades {
    double light = 0, dark = 0;
};
Shades ShadesIn(const QImage& image, QRect area) {
    Shades shades;
    int count = 0;
    area &= image.rect();
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const int lightness = image.pixelColor(x, y).lightness();
            shades.light += lightness > 170;
            shades.dark += lightness < 90;
            ++count;
        }
    }
    shades.light /= std::max(1, count);
    shades.dark /= std::max(1, count);
    return shades;
}

// The share of the pixels in `area` that are ink: text drawn dark on the
// default palette's light background.
double InkIn(const QImage& image, QRect area) { return ShadesIn(image, area).dark; }

// The inside of a text's box, clear of its frame.
QRect InsideOf(QRect box) { return box.adjusted(3, 2, -3, -2); }

// How many pixels of `area` are `colour`, or near it as smoothing leaves it.
int PixelsOf(const QImage& image, QRect area, QColor colour) {
    int count = 0;
    area &= image.rect();
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            count += std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
                         std::abs(c.blue() - colour.blue()) <
                     60;
        }
    }
    return count;
}

TEST_F(ChartControlTest, RefreshDrawsTheRowsAsTheyAreNowWithGapsWhereNoSampleIs) {
    for (int i = 1; i <= 5; ++i) PushSample(chart.Rows(), 0.0078125f * static_cast<float>(i));
    PushSample(chart.Rows(), 0.0f);  // a sample of 0 s is drawn at 0
    chart.Refresh();
    auto data = chart.graph(0)->data();
    ASSERT_EQ(data->size(), 301);
    EXPECT_EQ(data->at(0)->key, 0.0);
    EXPECT_TRUE(std::isnan(data->at(0)->value));
    EXPECT_TRUE(std::isnan(data->at(294)->value));
    EXPECT_EQ(data->at(295)->value, 0.0078125);
    EXPECT_EQ(data->at(299)->value, 0.0390625);
    EXPECT_EQ(data->at(300)->value, 0.0);
    EXPECT_EQ(chart.xAxis->range().upper, 300.0);
    EXPECT_EQ(chart.yAxis->range().lower, 0.0);
    EXPECT_GE(chart.yAxis->range().upper, 0.0390625);
    EXPECT_LE(chart.yAxis->range().upper, 0.045);

    // The next sample moves the line one row to the left.
    PushSample(chart.Rows(), 0.5f);
    chart.Refresh();
    EXPECT_EQ(data->at(294)->value, 0.0078125);
    EXPECT_EQ(data->at(300)->value, 0.5);
    EXPECT_GE(chart.yAxis->range().upper, 0.5);
}

TEST_F(ChartControlTest, TheLineBreaksAtRowsWithoutASample) {
    // Drawn, a chart whose first half holds no samples leaves that half white.
    for (int i = 0; i < 150; ++i) PushSample(chart.Rows(), 0.001f * static_cast<float>(1 + i % 7));
    chart.Refresh();
    QImage picture = chart.Picture(1.0);
    const QRect plot = chart.axisRect()->rect();
    auto blueIn = [&](int left, int right) {
        int blue = 0;
        for (int x = left; x < right; ++x) {
            for (int y = plot.top(); y < plot.bottom(); ++y) {
                QColor c = picture.pixelColor(x, y);
                if (c.blue() > 120 && c.red() < 120) ++blue;
            }
        }
        return blue;
    };
    const int middle = plot.left() + plot.width() / 2;
    EXPECT_EQ(blueIn(plot.left() + 2, middle - 4), 0);
    EXPECT_GT(blueIn(middle + 4, plot.right() - 2), 100);
}

TEST_F(ChartControlTest, TheBottomAxisShowsRowLabelsAndSaysWhatTheyCount) {
    EXPECT_TRUE(chart.xAxis->label().contains("row")) << chart.xAxis->label().toStdString();
    for (int width : {300, 0, 32766}) {
        SetWidth(width);
        chart.Refresh();
        const QVector<QString> labels = chart.xAxis->tickVectorLabels();
        const QVector<double> ticks = chart.xAxis->tickVector();
        const QFontMetrics metrics(chart.xAxis->tickLabelFont());
        int shown = 0;
        double previousRight = -1e9;
        for (int i = 0; i < labels.size(); ++i) {
            if (!chart.xAxis->range().contains(ticks[i])) continue;
            ++shown;
            EXPECT_EQ(labels[i], QString::number(qRound(ticks[i]))) << width;
            // Labels stand apart from each other.
            double centre = chart.xAxis->coordToPixel(ticks[i]);
            double half = metrics.horizontalAdvance(labels[i]) / 2.0;
            EXPECT_GT(centre - half, previousRight + 4) << width << " at " << labels[i].toStdString();
            previousRight = centre + half;
        }
        EXPECT_GE(shown, width == 0 ? 1 : 4) << width;
    }
}

TEST_F(ChartControlTest, TheSideAxisShowsTheUnitThatFitsAtRoundSteps) {
    struct Case {
        Sample peak;
        const char* unit;
    };
    const QString point = QLocale().decimalPoint();
    for (Case c : {Case{0.00025f, "µs"}, Case{0.0009f, "µs"}, Case{0.0012f, "ms"}, Case{0.035f, "ms"},
                   Case{0.9f, "ms"}, Case{2.5f, "s"}, Case{40.0f, "s"}, Case{0.0f, "ms"}}) {
        LayOutRows(chart.Rows(), 300);
        PushSample(chart.Rows(), c.peak);
        PushSample(chart.Rows(), c.peak / 3);
        chart.Refresh();
        const QVector<QString> labels = chart.yAxis->tickVectorLabels();
        const QVector<double> ticks = chart.yAxis->tickVector();
        ASSERT_GE(labels.size(), 3) << c.peak;
        const double perUnit = QString(c.unit) == "µs" ? 1e-6 : QString(c.unit) == "ms" ? 1e-3 : 1.0;
        const double step = (ticks[1] - ticks[0]) / perUnit;
        const double mantissa = step / std::pow(10.0, std::floor(std::log10(step) + 1e-9));
        EXPECT_TRUE(std::abs(mantissa - 1) < 1e-6 || std::abs(mantissa - 2) < 1e-6 ||
                    std::abs(mantissa - 2.5) < 1e-6 || std::abs(mantissa - 5) < 1e-6)
            << c.peak << ": step " << step;
        for (int i = 0; i < labels.size(); ++i) {
            const QString suffix = QStringLiteral(" ") + QString::fromUtf8(c.unit);
            ASSERT_TRUE(labels[i].endsWith(suffix)) << c.peak << ": " << labels[i].toStdString();
            QString number = labels[i].chopped(suffix.size());
            EXPECT_FALSE(number.contains('e')) << labels[i].toStdString();
            if (point != ".") {
                EXPECT_FALSE(number.contains('.')) << labels[i].toStdString();
            }
            number.replace(point, ".");
            EXPECT_NEAR(number.toDouble() * perUnit, ticks[i], 1e-9 * perUnit) << labels[i].toStdString();
        }
    }
}

TEST_F(ChartControlTest, SamplesFasterThanTheScreenAreDrawnOnceAFrame) {
    int draws = 0;
    QObject::connect(&chart, &QCustomPlot::afterReplot, &chart, [&] { ++draws; });
    chart.Refresh();
    draws = 0;
    for (int i = 0; i < 200; ++i) {
        PushSample(chart.Rows(), 0.001f);
        chart.RequestRefresh();
        chart.DrawIfDue();
    }
    // Two hundred samples in far less than 200 frames: most wait for a frame.
    EXPECT_LT(draws, 200);
    // The last samples wait for the next frame.
    auto drawnSamples = [&] {
        int count = 0;
        for (const QCPGraphData& point : *chart.graph(0)->data()) count += std::isnan(point.value) ? 0 : 1;
        return count;
    };
    EXPECT_LT(drawnSamples(), 200);
    QTest::qWait(2 * ChartControl::kFrameMilliseconds);
    const int before = draws;
    chart.DrawIfDue();  // the frame has passed: the waiting sample is drawn
    EXPECT_EQ(draws, before + 1);
    EXPECT_EQ(drawnSamples(), 200);
    chart.DrawIfDue();  // and nothing is drawn twice
    EXPECT_EQ(draws, before + 1);
}

TEST_F(ChartControlTest, ALoneRowStillShows) {
    SetWidth(0);
    PushSample(chart.Rows(), 0.25f);
    chart.Refresh();
    EXPECT_EQ(chart.graph(0)->data()->size(), 1);
    EXPECT_EQ(chart.graph(0)->scatterStyle().shape(), QCPScatterStyle::ssDisc);
    EXPECT_LT(chart.xAxis->range().lower, 0.0);
    EXPECT_GT(chart.xAxis->range().upper, 0.0);
}

TEST_F(ChartControlTest, TheCopyHoldsThePictureTheTextAndTheSheet) {
    PushSample(chart.Rows(), 0.0123f);
    chart.Rows().SetFootnote("Disk C while the backup ran");
    ClearClipboard();
    chart.CopyToClipboard();

    ClipboardCopy copy = ReadClipboard();
    EXPECT_EQ(copy.picture.size(), QSize(2 * 633, 2 * 329));
    // Tagged to paste about 16 cm wide.
    EXPECT_NEAR(copy.picture.width() / (copy.picture.dotsPerMeterX() / 100.0), 16.0, 0.1);
    EXPECT_EQ(copy.picture.dotsPerMeterX(), copy.picture.dotsPerMeterY());
    // The header, the 301 rows, an empty line, the time of the copy and the comment.
    ASSERT_EQ(copy.lines.size(), 1 + 301 + 3);
    EXPECT_EQ(
        copy.lines[0],
        "Row\tTime\tRun\tSample\tSeconds\tWorking seconds\tWaiting for a CPU seconds\tAsleep seconds\t"
        "Open seconds\tWrite seconds\tFlush seconds\tClose seconds\tDelete seconds\tAsleep for\tEvidence\t"
        "Others writing");
    EXPECT_EQ(copy.lines[1], "0");
    EXPECT_TRUE(copy.lines[301].startsWith("300\t")) << copy.lines[301].toStdString();
    EXPECT_TRUE(copy.lines[301].endsWith("\t0" + QString(QLocale().decimalPoint()) + "0123"));
    EXPECT_EQ(copy.lines[302], "");
    EXPECT_TRUE(copy.lines[303].startsWith("Stored 20")) << copy.lines[303].toStdString();
    EXPECT_EQ(copy.lines[304], "Comment: Disk C while the backup ran");
    const std::vector<std::string> notes{copy.lines[303].toStdString(), copy.lines[304].toStdString()};
    EXPECT_EQ(copy.sheet.toStdString(), Biff8Stream(SheetRows(chart.Rows(), notes), kTableLook));
    auto* footnote = qobject_cast<QCPTextElement*>(chart.plotLayout()->element(3, 0));
    ASSERT_NE(footnote, nullptr);
    EXPECT_EQ(footnote->text(), "Disk C while the backup ran");
}

TEST_F(ChartControlTest, ThePictureShowsTheFootnoteTheFiguresAndTheTimeOfTheCopy) {
    chart.Rows().SetFootnote("");
    QImage plain = chart.Picture(1.0);
    chart.Rows().SetFootnote("A comment long enough to leave a mark on the picture");
    QImage noted = chart.Picture(1.0);
    ASSERT_EQ(plain.size(), noted.size());
    EXPECT_NE(plain, noted);

    chart.SetCaptionSource([] {
        return ChartCaption{"3 samples · min 1 ms", "2000 KiB test files in /x", {}};
    });
    QImage captioned = chart.Picture(1.0);
    EXPECT_NE(captioned, noted);
    EXPECT_NE(chart.Picture(1.0, QDateTime(QDate(2026, 12, 16), QTime(14, 3, 12))), captioned);
    // The screen's caption does not keep the time of the copy.
    auto* context = qobject_cast<QCPTextElement*>(chart.plotLayout()->element(1, 0));
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->text(), "2000 KiB test files in /x");
}

TEST_F(ChartControlTest, ALongCommentWrapsBetweenWordsOntoTwoLinesAtMost) {
    const QFontMetrics metrics(chart.font());
    const int room = chart.width() - 16;
    EXPECT_EQ(chart.WrappedFootnote("short"), "short");
    EXPECT_EQ(chart.WrappedFootnote(""), "");

    QString words;
    for (int i = 0; i < 200; ++i) words += QStringLiteral("word%1 ").arg(i);
    for (int count : {12, 25, 200}) {
        QString comment = words.section(' ', 0, count - 1);
        QStringList lines = chart.WrappedFootnote(comment).split('\n');
        ASSERT_LE(lines.size(), 2) << count;
        QStringList shown;
        for (QString line : lines) {
            EXPECT_LE(metrics.horizontalAdvance(line), room) << line.toStdString();
            if (line.endsWith("…")) line.chop(1);
            shown << line.split(' ');
        }
        // Every word shown is a whole word of the comment, in order.
        QStringList original = comment.split(' ');
        for (int i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i], original[i]) << count;
        EXPECT_EQ(lines.back().endsWith("…"), shown.size() < original.size()) << count;
    }
}

TEST_F(ChartControlTest, TheCopiedPictureHoldsALongCommentWholeAndGrowsForIt) {
    QString comment;
    for (int i = 0; i < 120; ++i) comment += QStringLiteral("word%1 ").arg(i);
    comment = comment.trimmed();
    PushSample(chart.Rows(), 0.0123f);
    chart.Rows().SetFootnote("short");
    const QImage plain = chart.Picture(1.0);
    EXPECT_EQ(plain.size(), chart.size());

    chart.Rows().SetFootnote(comment.toStdString());
    const QString whole = chart.WrappedFootnote(comment, 0);
    EXPECT_FALSE(whole.contains(QStringLiteral("…")));
    EXPECT_EQ(whole.split('\n').join(' '), comment);
    const int lines = static_cast<int>(whole.count('\n')) + 1;
    ASSERT_GT(lines, 2);
    const QImage noted = chart.Picture(1.0);
    const int lineHeight = QFontMetrics(chart.font()).lineSpacing();
    EXPECT_EQ(noted.width(), plain.width());
    EXPECT_EQ(noted.height(), plain.height() + (lines - 2) * lineHeight);
    // The lines under the plot are as many as the comment's: the rows of
    // ink below the bottom axis's label count them.
    const QImage scaled = chart.Picture(2.0);
    EXPECT_EQ(scaled.height(), 2 * noted.height());
    // The screen keeps its size and its two lines.
    EXPECT_EQ(chart.size(), QSize(633, 329));
    auto* footnote = qobject_cast<QCPTextElement*>(chart.plotLayout()->element(3, 0));
    ASSERT_NE(footnote, nullptr);
    EXPECT_EQ(footnote->text().count('\n'), 1);
    EXPECT_TRUE(footnote->text().endsWith(QStringLiteral("…")));
    // The ink of the last words reaches the picture's bottom part.
    const int bottomBand = noted.height() - (lines - 2) * lineHeight;
    int inked = 0;
    for (int y = bottomBand; y < noted.height(); ++y)
        for (int x = 0; x < noted.width(); ++x) inked += noted.pixelColor(x, y).lightness() < 128;
    EXPECT_GT(inked, 50);
}

// The longest lines a run gives: every cause and every share present, with
// the number styles of English and German.
TEST_F(ChartControlTest, TheFiguresAndStallsLinesWrapToFitTheChartAndLoseNoWord) {
    const struct {
        const char* name;
        QString figures, stalls;
    } cases[] = {
        {"en",
         QStringLiteral("Since Start: 1,234,567 samples · min 612 µs · median 1.25 ms · p99 12.5 ms · max "
                        "1,234.5 ms at 14:03:11.9"),
         QStringLiteral(
             "12,345 stalls ≥ 10 × median: 9,000 waiting for a CPU, 2,000 asleep, 1,000 working, 200 "
             "unexplained, 100 waiting or asleep, not told apart, 45 not measured · time 92 % working, "
             "3 % waiting for a CPU, 4 % asleep, <1 % waiting and asleep not told apart, <1 % not "
             "measured")},
        {"de_DE",
         QStringLiteral("Since Start: 1.234.567 samples · min 612 µs · median 1,25 ms · p99 12,5 ms · max "
                        "1.234,5 ms at 14:03:11.9"),
         QStringLiteral(
             "12.345 stalls ≥ 10 × median: 9.000 waiting for a CPU, 2.000 asleep, 1.000 working, 200 "
             "unexplained, 100 waiting or asleep, not told apart, 45 not measured · time 92 % working, "
             "3 % waiting for a CPU, 4 % asleep, <1 % waiting and asleep not told apart, <1 % not "
             "measured")},
    };
    auto* figures = qobject_cast<QCPTextElement*>(chart.plotLayout()->element(0, 0));
    ASSERT_NE(figures, nullptr);
    const QFontMetrics metrics(figures->font());
    for (const auto& c : cases) {
        chart.SetCaptionSource([&] {
            return ChartCaption{c.figures, "2000 KiB test files in /x", {}, c.stalls};
        });
        chart.Refresh();
        const QStringList lines = figures->text().split('\n');
        EXPECT_GT(lines.size(), 2) << c.name;
        for (const QString& line : lines) {
            EXPECT_LE(metrics.horizontalAdvance(line), chart.width() - 16)
                << c.name << ": " << line.toStdString();
            EXPECT_FALSE(line.endsWith(QStringLiteral("…"))) << c.name;
        }
        // Nothing is left out: the lines are the two texts, broken at spaces.
        EXPECT_EQ(lines.join(' '), c.figures + ' ' + c.stalls) << c.name;
        // And "<1 %" stays in one piece.
        for (const QString& line : lines) EXPECT_FALSE(line.endsWith(QStringLiteral("<1"))) << c.name;
        // The plot keeps most of the chart's height.
        EXPECT_GT(chart.axisRect()->rect().height(), 120) << c.name;
    }
}

TEST_F(ChartControlTest, TheStallsLegendAndTheReadoutStandOffEverySampleAndMark) {
    // Stalls at the top left and the top right of the plot, where a legend
    // and a readout inside it would stand.
    for (int i = 0; i < chart.Rows().RowCount(); ++i) {
        const bool stall = i < 12 || i > 288 || i % 37 == 0;
        SampleStamp stamp{kStart + i * 1ms, 2, 1 + i};
        stamp.split = {0.019f, 0.0005f, 0.0005f, SplitKind::Full};
        PushSample(chart.Rows(), JudgedSample{{stall ? 0.02f : 0.001f, stamp}, 0.001});
    }
    for (bool picture : {false, true}) {
        chart.Refresh();
        ASSERT_TRUE(chart.legend->visible());
        for (int row : {1, 150, 301}) {
            chart.ShowCursorAt(row);
            chart.Refresh();
            if (picture) (void)chart.Picture(1.0);
            const QRect plot = chart.axisRect()->rect();
            const QRect legend = chart.legend->outerRect();
            const QRect readout = chart.ReadoutRect();
            ASSERT_FALSE(readout.isEmpty()) << row;
            if (!picture) {
                EXPECT_GT(InkIn(chart.grab().toImage(), InsideOf(readout)), 0.03) << row;
            }
            EXPECT_FALSE(legend.intersects(plot)) << row;
            EXPECT_FALSE(readout.intersects(plot)) << row;
            EXPECT_FALSE(readout.intersects(legend)) << row;
            EXPECT_TRUE(chart.rect().contains(readout)) << row;
            for (int graph = 0; graph < chart.graphCount(); ++graph) {
                for (const QCPGraphData& point : *chart.graph(graph)->data()) {
                    if (std::isnan(point.value)) continue;
                    const QPointF at(chart.xAxis->coordToPixel(point.key),
                                     chart.yAxis->coordToPixel(point.value));
                    // A mark's ring reaches 4 pixels round its point.
                    const QRectF ring(at - QPointF(4, 4), QSizeF(8, 8));
                    EXPECT_FALSE(ring.intersects(legend)) << graph << " " << point.key;
                    EXPECT_FALSE(ring.intersects(readout)) << graph << " " << point.key;
                }
            }
        }
        chart.HideCursor();
    }
}

TEST_F(ChartControlTest, ACopySaysBrieflyWhatWentToTheClipboardOnScreenOnly) {
    FillRun(chart.Rows());
    chart.Refresh();
    EXPECT_EQ(chart.NoteText(), "");
    const QImage before = chart.Picture(1.0);
    ClearClipboard();
    chart.CopyToClipboard();
    EXPECT_EQ(chart.NoteText(), QStringLiteral("Copied the chart (picture and %1 rows) to the clipboard")
                                    .arg(QLocale().toString(301)));
    EXPECT_EQ(chart.Picture(1.0), before);
    // On screen, in the band above the plot.
    const QImage screen = chart.grab().toImage();
    chart.ShowNote(QString());
    EXPECT_NE(chart.grab().toImage(), screen);
    chart.ShowNote(QStringLiteral("A run is in progress"));
    EXPECT_EQ(chart.NoteText(), "A run is in progress");
}

TEST_F(ChartControlTest, HoveringARowShowsItsRunSampleTimeOfDayAndValue) {
    ZoneForTest zone("UTC0");
    FillRun(chart.Rows());
    chart.Refresh();
    int draws = 0;
    QObject::connect(&chart, &QCustomPlot::afterReplot, &chart, [&] { ++draws; });
    EXPECT_FALSE(chart.CursorRow());
    EXPECT_FALSE(CursorShows(chart));

    // Row 290 from 0 holds the 291st sample: number 12,291, 290 ms after the start, 3 ms.
    MovePointer(chart, PixelOfRow(chart, 290));
    ASSERT_EQ(chart.CursorRow(), 291);
    const QString point = QLocale().decimalPoint();
    EXPECT_EQ(chart.ReadoutText(),
              QStringLiteral("run 2 · sample %1 · 14:03:12.290 · 3 ms").arg(QLocale().toString(12291)));
    EXPECT_EQ(chart.ReadoutText(),
              ToQString(RowReadout(chart.Rows(), 291, LocaleDecimalPoint(), LocaleGroupSeparator())));
    EXPECT_TRUE(CursorShows(chart));
    // Nearest row by x: a little off the row's own x is still the row.
    MovePointer(chart, PixelOfRow(chart, 100) +
                           QPointF(0.4 * (chart.xAxis->coordToPixel(1) - chart.xAxis->coordToPixel(0)), 0));
    EXPECT_EQ(chart.CursorRow(), 101);
    EXPECT_TRUE(chart.ReadoutText().contains(QStringLiteral("14:03:12.100 · 2 ms")))
        << chart.ReadoutText().toStdString();
    // Moving over the plot redraws only the cursor's layer, not the chart.
    EXPECT_EQ(draws, 0);

    // Over the figures above the plot, and outside the chart, the readout goes.
    MovePointer(chart, QPointF(chart.width() / 2.0, 3));
    EXPECT_FALSE(chart.CursorRow());
    EXPECT_FALSE(CursorShows(chart));
    MovePointer(chart, PixelOfRow(chart, 0));
    EXPECT_EQ(chart.CursorRow(), 1);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&chart, &leave);
    EXPECT_FALSE(chart.CursorRow());
    EXPECT_EQ(chart.ReadoutText(), "");

    // A row no sample has reached says so.
    LayOutRows(chart.Rows(), 300);
    chart.Refresh();
    MovePointer(chart, PixelOfRow(chart, 12));
    EXPECT_EQ(chart.ReadoutText(), "row 12 · no sample");
}

TEST_F(ChartControlTest, TheReadoutGivesTheSplitOfTheSampleOnALineOfItsOwn) {
    ZoneForTest zone("UTC0");
    const auto noon = std::chrono::sys_days(std::chrono::year(2026) / 12 / 16) + std::chrono::hours(12);
    SampleStamp full{noon, 2, 7};
    full.split = {0.0002f, 0.0253f, 0.0002f, SplitKind::Full};
    SampleStamp cpuOnly{noon, 2, 8};
    cpuOnly.split = {0.0002f, 0, 0, SplitKind::WorkingOnly};
    PushSample(chart.Rows(), 0.0257f, full);
    PushSample(chart.Rows(), 0.0257f, cpuOnly);
    PushSample(chart.Rows(), 0.0257f, SampleStamp{noon, 2, 9});
    chart.Refresh();
    // '@' stands for the locale's decimal point; the time of day keeps its '.'.
    const QString point = QLocale().decimalPoint();
    struct Case {
        int row;
        QString shown, spoken;
    };
    const Case cases[] = {
        {299,
         "run 2 · sample 7 · 12:00:00.000 · 25@7 ms:\n0@2 ms working · 25@3 ms waiting for a CPU · 0@2 ms "
         "asleep",
         "run 2, sample 7, 12:00:00.000, 25@7 ms: 0@2 ms working, 25@3 ms waiting for a CPU, 0@2 ms asleep"},
        {300,
         "run 2 · sample 8 · 12:00:00.000 · 25@7 ms:\n0@2 ms working · 25@5 ms waiting and asleep not told "
         "apart",
         "run 2, sample 8, 12:00:00.000, 25@7 ms: 0@2 ms working, 25@5 ms waiting and asleep not told apart"},
        {301, "run 2 · sample 9 · 12:00:00.000 · 25@7 ms", "run 2, sample 9, 12:00:00.000, 25@7 ms"},
    };
    for (const Case& c : cases) {
        chart.ShowCursorAt(c.row);
        EXPECT_EQ(chart.ReadoutText(), QString(c.shown).replace('@', point)) << c.row;
        EXPECT_EQ(chart.SpokenReadout(), QString(c.spoken).replace('@', point)) << c.row;
    }
}

TEST_F(ChartControlTest, TheReadoutGivesThePhasesAndTheDeleteOnOneMoreLine) {
    ZoneForTest zone("UTC0");
    const auto noon = std::chrono::sys_days(std::chrono::year(2026) / 12 / 16) + std::chrono::hours(12);
    SampleStamp stamp{noon, 2, 7};
    stamp.split = {0.0002f, 0.0253f, 0.0002f, SplitKind::Full};
    stamp.phases = {0.0001f, 0.0253f, 0, 0.0003f, true};
    PushSample(chart.Rows(), 0.0257f, stamp);
    chart.Refresh();
    const QString point = QLocale().decimalPoint();
    chart.ShowCursorAt(301);
    EXPECT_EQ(
        chart.ReadoutText(),
        QString("run 2 · sample 7 · 12:00:00.000 · 25@7 ms:\n0@2 ms working · 25@3 ms waiting for a CPU · "
                "0@2 ms asleep\nopen 0@1 ms · write 25@3 ms · flush — · close 0@3 ms · delete —")
            .replace('@', point));
    // The delete's time, once known, reaches the readout at its next drawing.
    stamp.deleteSeconds = 0.0001f;
    chart.Rows().NoteDelete(stamp);
    chart.Refresh();
    EXPECT_TRUE(chart.ReadoutText().endsWith(QString("close 0@3 ms · delete 100 µs").replace('@', point)))
        << chart.ReadoutText().toStdString();
    EXPECT_TRUE(chart.SpokenReadout().endsWith(
        QString("; open 0@1 ms, write 25@3 ms, flush —, close 0@3 ms, delete 100 µs").replace('@', point)))
        << chart.SpokenReadout().toStdString();
}

// A stall that carries who else was writing around it has a line of them
// last in its readout, drawn in the band: the readout's box grows by a line,
// and that line is inked.
TEST_F(ChartControlTest, TheReadoutSaysWhoElseWasWritingAroundAStallOnItsLastLine) {
    ZoneForTest zone("UTC0");
    const auto noon = std::chrono::sys_days(std::chrono::year(2026) / 12 / 16) + std::chrono::hours(12);
    SampleStamp stamp{noon, 2, 7};
    stamp.split = {0.0002f, 0.0f, 0.0255f, SplitKind::Full};
    stamp.phases = {0.0001f, 0.0253f, 0, 0.0003f, true};
    auto others = std::make_shared<OtherWriters>();
    others->writers = {{4242, "nightly-backup", "", 3u << 19, 0.93}};
    PushSample(chart.Rows(), 0.0257f, stamp);
    stamp.number = 8;
    PushSample(chart.Rows(), 0.0257f, stamp, others);
    chart.Refresh();
    const QString point = QLocale().decimalPoint();
    const QString around = QString("around it: nightly-backup[4242] 1@5 MiB 93 %").replace('@', point);

    chart.ShowCursorAt(300);
    EXPECT_FALSE(chart.ReadoutText().contains(QStringLiteral("around it")))
        << chart.ReadoutText().toStdString();
    const QRect without = chart.ReadoutRect();
    chart.ShowCursorAt(301);
    EXPECT_TRUE(chart.ReadoutText().endsWith(QStringLiteral("delete —\n") + around))
        << chart.ReadoutText().toStdString();
    EXPECT_TRUE(chart.SpokenReadout().endsWith(QStringLiteral("delete —; ") + around))
        << chart.SpokenReadout().toStdString();
    const QRect with = chart.ReadoutRect();
    const int line = QFontMetrics(chart.font()).lineSpacing();
    EXPECT_GE(with.height(), without.height() + line / 2) << "no line more for the others";
    // The last line's left part, where its text begins, holds ink; and the
    // readout stays below the lines above the band.
    const QImage screen = chart.grab().toImage();
    const QRect lastLine(with.left() + 3, with.bottom() - (with.height() - without.height()),
                         with.width() / 2, with.height() - without.height() - 2);
    EXPECT_GT(InkIn(screen, lastLine), 0.02);
    EXPECT_FALSE(with.intersects(chart.axisRect()->rect()));
    EXPECT_GE(with.top(), chart.Band().outerRect().top())
        << "the readout reaches over the lines above the band";
}

TEST_F(ChartControlTest, StallsAreMarkedInTheColourOfTheirCauseWithALegendOnlyWhileThereAreAny) {
    auto marks = [&] {
        std::vector<std::pair<QString, std::vector<double>>> found;
        for (int i = 1; i < chart.graphCount(); ++i) {
            std::vector<double> keys;
            for (const QCPGraphData& point : *chart.graph(i)->data()) keys.push_back(point.key);
            if (!keys.empty()) found.emplace_back(chart.graph(i)->name(), keys);
        }
        return found;
    };
    auto push = [&](float seconds, double median, SampleSplit split = {}) {
        SampleStamp stamp{{}, 1, 1};
        stamp.split = split;
        PushSample(chart.Rows(), JudgedSample{{seconds, stamp}, median});
    };
    for (int i = 0; i < 10; ++i) push(0.001f, 0.001);
    chart.Refresh();
    EXPECT_TRUE(marks().empty());
    EXPECT_FALSE(chart.legend->visible());

    push(0.02f, 0.001, {0.0005f, 0.019f, 0.0005f, SplitKind::Full});  // row 295: waiting for a CPU
    push(0.0099f, 0.001, {0.0099f, 0, 0, SplitKind::Full});           // under 10 × the median: no stall
    push(0.02f, 0.001, {0.0005f, 0.0005f, 0.019f, SplitKind::Full});  // row 297: asleep
    push(0.02f, 0.0, {0.02f, 0, 0, SplitKind::Full});                 // judged before there was a median
    push(0.02f, 0.001, {0.019f, 0, 0, SplitKind::WorkingOnly});       // row 299: working
    push(0.02f, 0.001);                                               // row 300: not measured
    chart.Refresh();
    const std::vector<std::pair<QString, std::vector<double>>> expected = {
        {"stall: working", {299}},
        {"stall: waiting for a CPU", {295}},
        {"stall: asleep", {297}},
        {"stall: other", {300}},
    };
    EXPECT_EQ(marks(), expected);
    EXPECT_TRUE(chart.legend->visible());
    EXPECT_EQ(chart.legend->itemCount(), 4);

    // As the stalls scroll off the chart, their marks and the legend go.
    for (int i = 0; i < 301; ++i) push(0.001f, 0.001);
    chart.Refresh();
    EXPECT_TRUE(marks().empty());
    EXPECT_FALSE(chart.legend->visible());
    EXPECT_EQ(chart.legend->itemCount(), 0);
}

// The marks are the rows' own, whatever the stall rule would make of the
// samples: the chart judges nothing itself.
TEST_F(ChartControlTest, TheMarksAreTheOnesTheRowsHoldAndTheChartJudgesNothing) {
    struct Case {
        const char* what;
        float seconds;
        double median;
        SampleSplit split;
        StallMark mark;  // as the rows hold it
    };
    const Case cases[] = {
        {"the median's size, marked asleep",
         0.001f,
         0.001,
         {0.001f, 0, 0, SplitKind::Full},
         StallMark::Asleep},
        {"20 x the median, waiting, unmarked",
         0.02f,
         0.001,
         {0.0005f, 0.019f, 0.0005f, SplitKind::Full},
         StallMark::None},
        {"asleep by its split, marked working",
         0.02f,
         0.001,
         {0.0005f, 0.0005f, 0.019f, SplitKind::Full},
         StallMark::Working},
        {"no median, marked other", 0.02f, 0.0, {}, StallMark::Other},
        {"no split, marked waiting", 0.02f, 0.001, {}, StallMark::WaitingForCpu},
    };
    for (const Case& c : cases) {
        SampleStamp stamp{{}, 1, 1};
        stamp.split = c.split;
        chart.Rows().ShiftIn(c.seconds, stamp, c.median, c.mark);
    }
    chart.Refresh();
    // The cases are on rows 297 to 301, keys 296 to 300.
    std::map<QString, std::vector<double>> shown;
    for (int i = 1; i < chart.graphCount(); ++i) {
        for (const QCPGraphData& point : *chart.graph(i)->data()) {
            shown[chart.graph(i)->name()].push_back(point.key);
            EXPECT_EQ(point.value, chart.Rows().ValueAt(static_cast<int>(point.key) + 1));
        }
    }
    const std::map<QString, std::vector<double>> expected = {
        {"stall: asleep", {296}},
        {"stall: working", {298}},
        {"stall: other", {299}},
        {"stall: waiting for a CPU", {300}},
    };
    EXPECT_EQ(shown, expected);
    EXPECT_TRUE(chart.legend->visible());
    EXPECT_EQ(chart.legend->itemCount(), 4);

    // Rows whose samples the rule would call stalls, held without marks: none shows.
    LayOutRows(chart.Rows(), 300);
    for (const Case& c : cases) {
        SampleStamp stamp{{}, 1, 1};
        stamp.split = c.split;
        chart.Rows().ShiftIn(c.seconds * 100, stamp, c.median);
    }
    chart.Refresh();
    for (int i = 1; i < chart.graphCount(); ++i) EXPECT_TRUE(chart.graph(i)->data()->isEmpty()) << i;
    EXPECT_FALSE(chart.legend->visible());
}

TEST_F(ChartControlTest, TheKeysMoveTheCursorOverTheEndsOfTheChart) {
    struct Step {
        Qt::Key key;
        std::optional<int> row;  // where the cursor is after the key, from 1
    };
    struct Case {
        int width;
        std::vector<Step> steps;
    };
    const std::optional<int> none;
    // 301 rows: a page is 30 rows.
    const Case cases[] = {
        {300,
         {{Qt::Key_Left, 301},  // the first key shows the cursor at the newest row
          {Qt::Key_Right, 301},
          {Qt::Key_Left, 300},
          {Qt::Key_Home, 1},
          {Qt::Key_Left, 1},
          {Qt::Key_PageDown, 31},
          {Qt::Key_Right, 32},
          {Qt::Key_PageUp, 2},
          {Qt::Key_PageUp, 1},
          {Qt::Key_End, 301},
          {Qt::Key_PageDown, 301},
          {Qt::Key_PageUp, 271},
          {Qt::Key_Escape, none},
          {Qt::Key_PageUp, 301},
          {Qt::Key_Escape, none},
          {Qt::Key_Home, 1}}},
        // Five rows: a page is one row.
        {4,
         {{Qt::Key_PageDown, 5},
          {Qt::Key_PageUp, 4},
          {Qt::Key_Home, 1},
          {Qt::Key_PageDown, 2},
          {Qt::Key_End, 5},
          {Qt::Key_Right, 5}}},
        // A lone row: every key leaves the cursor on it.
        {0,
         {{Qt::Key_Right, 1},
          {Qt::Key_Left, 1},
          {Qt::Key_PageUp, 1},
          {Qt::Key_PageDown, 1},
          {Qt::Key_End, 1},
          {Qt::Key_Home, 1}}},
    };
    for (const Case& c : cases) {
        SetWidth(c.width);
        FillRun(chart.Rows());
        chart.Refresh();
        chart.HideCursor();
        for (const Step& step : c.steps) {
            QTest::keyClick(&chart, step.key);
            ASSERT_EQ(chart.CursorRow(), step.row)
                << c.width << ", key " << QKeySequence(step.key).toString().toStdString();
            EXPECT_EQ(CursorShows(chart), step.row.has_value());
            if (step.row) {
                EXPECT_EQ(chart.ReadoutText(),
                          ToQString(RowReadout(chart.Rows(), *step.row, LocaleDecimalPoint(),
                                               LocaleGroupSeparator())));
            } else {
                EXPECT_EQ(chart.ReadoutText(), "");
            }
        }
    }
    // With a modifier the keys are not the cursor's.
    SetWidth(300);
    chart.Refresh();
    chart.HideCursor();
    QTest::keyClick(&chart, Qt::Key_Left, Qt::ControlModifier);
    EXPECT_FALSE(chart.CursorRow());
}

TEST_F(ChartControlTest, TheCursorKeepsItsRowWhileARunScrollsAndTheReadoutFollowsTheRow) {
    ZoneForTest zone("UTC0");
    FillRun(chart.Rows());
    chart.Refresh();
    QTest::keyClick(&chart, Qt::Key_End);
    ASSERT_EQ(chart.CursorRow(), 301);
    EXPECT_TRUE(chart.ReadoutText().contains(QStringLiteral("14:03:12.300")))
        << chart.ReadoutText().toStdString();

    // A sample shifts in: until the drawing the readout waits, at the drawing
    // it tells of the newest sample at the same row.
    PushSample(chart.Rows(), 0.0257f, SampleStamp{.when = kStart + 1s, .run = 2, .number = 99999});
    chart.Refresh();
    EXPECT_EQ(chart.CursorRow(), 301);
    const QString point = QLocale().decimalPoint();
    auto* readout = [&]() -> QCPItemText* {
        for (int i = 0; i < chart.itemCount(); ++i) {
            if (auto* text = qobject_cast<QCPItemText*>(chart.item(i))) return text;
        }
        return nullptr;
    }();
    ASSERT_NE(readout, nullptr);
    EXPECT_EQ(readout->text(), QStringLiteral("run 2 · sample %1 · 14:03:13.000 · 25%2")
                                   .arg(QLocale().toString(99999), point + "7 ms"));

    // Fewer rows for a narrower run: the cursor stays on the chart.
    SetWidth(10);
    chart.Refresh();
    EXPECT_EQ(chart.CursorRow(), 11);
    EXPECT_EQ(readout->text(), "row 10 · no sample");
}

TEST_F(ChartControlTest, TheMenuKeyAndShiftF10AskForTheMenuAtTheCursor) {
    chart.setContextMenuPolicy(Qt::CustomContextMenu);
    FillRun(chart.Rows());
    chart.Refresh();
    QSignalSpy asked(&chart, &QWidget::customContextMenuRequested);

    // Without a cursor, at the chart's centre.
    QTest::keyClick(&chart, Qt::Key_F10, Qt::ShiftModifier);
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked.takeFirst().at(0).toPoint(), chart.rect().center());
    QTest::keyClick(&chart, Qt::Key_Menu);
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked.takeFirst().at(0).toPoint(), chart.rect().center());

    // With the cursor, at its row.
    QTest::keyClick(&chart, Qt::Key_Home);
    QTest::keyClick(&chart, Qt::Key_PageDown);
    const QPoint atCursor(qRound(chart.xAxis->coordToPixel(30)), chart.axisRect()->rect().center().y());
    EXPECT_EQ(chart.KeyboardMenuPoint(), atCursor);
    QTest::keyClick(&chart, Qt::Key_Menu);
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked.takeFirst().at(0).toPoint(), atCursor);
    QTest::keyClick(&chart, Qt::Key_F10, Qt::ShiftModifier);
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked.takeFirst().at(0).toPoint(), atCursor);

    // Where the system turns the Menu key into a context-menu event before
    // its key press, as X does, the menu is asked for once, at the cursor.
    QContextMenuEvent fromKeyboard(QContextMenuEvent::Keyboard, QPoint(1, 1),
                                   chart.mapToGlobal(QPoint(1, 1)));
    QApplication::sendEvent(&chart, &fromKeyboard);
    QTest::keyClick(&chart, Qt::Key_Menu);
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked.takeFirst().at(0).toPoint(), atCursor);
    QTest::keyClick(&chart, Qt::Key_Menu);  // the next press is a menu of its own
    EXPECT_EQ(asked.size(), 1);
    asked.clear();

    // A right-click asks where it was made; F10 alone asks nothing.
    QContextMenuEvent fromMouse(QContextMenuEvent::Mouse, QPoint(40, 50), chart.mapToGlobal(QPoint(40, 50)));
    QApplication::sendEvent(&chart, &fromMouse);
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked.takeFirst().at(0).toPoint(), QPoint(40, 50));
    QTest::keyClick(&chart, Qt::Key_F10);
    EXPECT_EQ(asked.size(), 0);
}

TEST_F(ChartControlTest, TheCursorItsReadoutAndTheFocusFrameAreOnScreenOnly) {
    FillRun(chart.Rows());
    chart.SetCaptionSource([] {
        return ChartCaption{"301 samples · min 1 ms", "2000 KiB test files in /x", {}};
    });
    chart.Refresh();
    const QImage plainPicture = chart.Picture(1.0);
    const QImage plainScreen = chart.grab().toImage();

    chart.show();
    chart.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&chart));
    chart.setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(chart.hasFocus());
    QTest::keyClick(&chart, Qt::Key_Home);
    QTest::keyClick(&chart, Qt::Key_PageDown);
    ASSERT_EQ(chart.CursorRow(), 31);
    EXPECT_NE(chart.grab().toImage(), plainScreen);
    EXPECT_EQ(chart.Picture(1.0), plainPicture);
    EXPECT_EQ(chart.Picture(ChartControl::kDocumentScale).size(), plainPicture.size() * 2);
    // And after the picture the screen has them again.
    EXPECT_EQ(chart.CursorRow(), 31);
    EXPECT_TRUE(CursorShows(chart));
    chart.hide();
}

TEST_F(ChartControlTest, ADarkPaletteGivesADarkChartWhileThePictureStaysDarkOnWhite) {
    FillRun(chart.Rows());
    chart.SetCaptionSource([] {
        return ChartCaption{
            "301 samples · min 1 ms · median 5 ms · max 9 ms", "2000 KiB test files in /x", {}};
    });
    chart.Refresh();
    auto* figures = qobject_cast<QCPTextElement*>(chart.plotLayout()->element(0, 0));
    ASSERT_NE(figures, nullptr);
    const QRect figuresArea = figures->outerRect();
    const QRect plot = chart.axisRect()->rect();
    const QRect sideLabels(0, plot.top(), plot.left() - 2, plot.height());
    const QRect corner(0, 0, 6, 6);

    const QImage light = chart.grab().toImage();
    EXPECT_GT(ShadesIn(light, corner).light, 0.99);
    EXPECT_GT(ShadesIn(light, figuresArea).dark, 0.01);

    const QPalette dark = DarkPalette(chart.palette());
    chart.setPalette(dark);
    const QImage screen = chart.grab().toImage();
    EXPECT_GT(ShadesIn(screen, corner).dark, 0.99);
    EXPECT_GT(ShadesIn(screen, plot.adjusted(2, 2, -2, -2)).dark, 0.8);
    // Light text on it, and none dark that stands out.
    for (QRect text : {figuresArea, sideLabels}) {
        EXPECT_GT(ShadesIn(screen, text).light, 0.01);
        EXPECT_LT(ShadesIn(screen, text).light, 0.5);
    }
    // The line stands out from the dark background.
    bool lineSeen = false;
    for (int y = plot.top(); y <= plot.bottom() && !lineSeen; ++y) {
        for (int x = plot.left() + plot.width() / 2; x < plot.right() && !lineSeen; ++x) {
            const QColor c = screen.pixelColor(x, y);
            lineSeen = c.blue() > 150 && c.blue() > c.red() + 40;
        }
    }
    EXPECT_TRUE(lineSeen);

    // The picture at the same time: white, with dark text.
    const QImage picture = chart.Picture(1.0);
    EXPECT_GT(ShadesIn(picture, corner).light, 0.99);
    EXPECT_GT(ShadesIn(picture, plot.adjusted(2, 2, -2, -2)).light, 0.8);
    for (QRect text : {figuresArea, sideLabels}) {
        EXPECT_GT(ShadesIn(picture, text).dark, 0.01);
        EXPECT_LT(ShadesIn(picture, text).dark, 0.5);
    }
    chart.setPalette(QPalette());
    EXPECT_EQ(chart.Picture(1.0), picture);  // whatever the palette
    // and the screen dark again after the picture, light again with a light palette.
    chart.setPalette(dark);
    EXPECT_EQ(chart.grab().toImage(), screen);
    chart.setPalette(QPalette());
    EXPECT_GT(ShadesIn(chart.grab().toImage(), corner).light, 0.99);
}

// The readout is text drawn in the band above the plot, for the pointer and
// for the keyboard's cursor alike; the band is empty there without it, and
// the picture never holds it.
TEST_F(ChartControlTest, TheReadoutIsDrawnInTheBandForThePointerAndForTheKeys) {
    ZoneForTest zone("UTC0");
    FillRun(chart.Rows());
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* before = new QPushButton(QStringLiteral("Before"), &window);
    layout->addWidget(before);
    layout->addWidget(&chart);
    window.resize(660, 400);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    chart.Refresh();
    const QImage plain = chart.grab().toImage();

    MovePointer(chart, PixelOfRow(chart, 264));
    ASSERT_EQ(chart.CursorRow(), 265);
    const QRect pointed = chart.ReadoutRect();
    ASSERT_FALSE(pointed.isEmpty());
    EXPECT_TRUE(chart.rect().contains(pointed));
    EXPECT_LE(pointed.bottom(), chart.axisRect()->rect().top());
    const QImage hovered = chart.grab().toImage();
    EXPECT_GT(InkIn(hovered, InsideOf(pointed)), 0.03);
    EXPECT_EQ(InkIn(plain, InsideOf(pointed)), 0.0);
    EXPECT_EQ(InkIn(chart.Picture(1.0), InsideOf(pointed)), 0.0);
    chart.HideCursor();
    EXPECT_EQ(InkIn(chart.grab().toImage(), InsideOf(pointed)), 0.0);

    before->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(before->hasFocus());
    QTest::keyClick(before, Qt::Key_Tab);
    ASSERT_TRUE(chart.hasFocus());
    QTest::keyClick(&chart, Qt::Key_Left);
    ASSERT_EQ(chart.CursorRow(), 301);
    const QRect keyed = chart.ReadoutRect();
    ASSERT_FALSE(keyed.isEmpty());
    EXPECT_GT(InkIn(chart.grab().toImage(), InsideOf(keyed)), 0.03);
    EXPECT_EQ(InkIn(chart.Picture(1.0), InsideOf(keyed)), 0.0);
    layout->removeWidget(&chart);
    chart.setParent(nullptr);
}

TEST_F(ChartControlTest, TheNoteIsDrawnInTheBandAndNotInThePicture) {
    FillRun(chart.Rows());
    chart.Refresh();
    const QImage plain = chart.grab().toImage();
    chart.ShowNote(QStringLiteral("A run is in progress"));
    const QRect note = chart.NoteRect();
    ASSERT_FALSE(note.isEmpty());
    EXPECT_TRUE(chart.rect().contains(note));
    EXPECT_LE(note.bottom(), chart.axisRect()->rect().top());
    EXPECT_GT(InkIn(chart.grab().toImage(), InsideOf(note)), 0.03);
    EXPECT_EQ(InkIn(plain, InsideOf(note)), 0.0);
    EXPECT_EQ(InkIn(chart.Picture(1.0), InsideOf(note)), 0.0);
    // The readout takes its place while it shows.
    chart.ShowCursorAt(12);
    EXPECT_TRUE(chart.NoteRect().isEmpty());
    EXPECT_GT(InkIn(chart.grab().toImage(), InsideOf(chart.ReadoutRect())), 0.03);
}

// The legend's box is as tall as its one row of entries, and each entry
// shows its mark's colour and its name.
TEST_F(ChartControlTest, TheLegendsEntriesAreDrawnInABoxThatFitsThem) {
    for (int i = 0; i < chart.Rows().RowCount(); ++i) {
        SampleStamp stamp{kStart + i * 1ms, 2, 1 + i};
        const bool stall = i % 50 == 7;
        // Every sample with its split and phases: a readout of three lines
        // makes the band its tallest.
        stamp.split = {0.0008f, 0.0001f, 0.0001f, SplitKind::Full};
        stamp.phases = {0.0001f, 0.0007f, 0, 0.0002f, true};
        if (i % 100 == 7) stamp.split = {0.0005f, 0.0005f, 0.019f, SplitKind::Full};
        if (i % 100 == 57) stamp.split = {0.019f, 0.0005f, 0.0005f, SplitKind::Full};
        if (stall) stamp.phases = {0.0001f, 0.0197f, 0, 0.0002f, true};
        PushSample(chart.Rows(), JudgedSample{{stall ? 0.02f : 0.001f, stamp}, 0.001});
    }
    chart.ShowCursorAt(150);
    chart.Refresh();
    ASSERT_GE(chart.Band().outerRect().height(), 3 * QFontMetrics(chart.font()).lineSpacing());
    ASSERT_TRUE(chart.legend->visible());
    ASSERT_EQ(chart.legend->itemCount(), 2);
    const QRect box = chart.legend->outerRect();
    EXPECT_LE(box.height(), chart.legend->minimumOuterSizeHint().height() + 1);
    EXPECT_LE(box.height(), 2 * QFontMetrics(chart.legend->font()).height());
    const QImage screen = chart.grab().toImage();
    for (const QImage& image : {screen, chart.Picture(1.0)}) {
        for (int i = 0; i < chart.legend->itemCount(); ++i) {
            auto* entry = qobject_cast<QCPPlottableLegendItem*>(chart.legend->item(i));
            ASSERT_NE(entry, nullptr);
            const QRect area = entry->rect();
            EXPECT_TRUE(box.contains(area));
            EXPECT_GE(PixelsOf(image, area, entry->plottable()->pen().color()), 4) << i;
            EXPECT_GT(InkIn(image, area), 0.02) << i;
        }
    }
}

// The share of the 2×2 blocks of `area`, at even pixels, that hold ink and
// are not of one colour: about none for text drawn at half the scale and
// blown up, many for text drawn smooth at the picture's own scale.
double SmoothShare(const QImage& image, QRect area) {
    int inked = 0, mixed = 0;
    area &= image.rect();
    for (int y = area.top() & ~1; y + 1 <= area.bottom(); y += 2) {
        for (int x = area.left() & ~1; x + 1 <= area.right(); x += 2) {
            const QRgb block[] = {image.pixel(x, y), image.pixel(x + 1, y), image.pixel(x, y + 1),
                                  image.pixel(x + 1, y + 1)};
            if (std::ranges::none_of(block, [](QRgb c) { return qGray(c) < 160; })) continue;
            ++inked;
            mixed += std::ranges::any_of(block, [&](QRgb c) { return c != block[0]; });
        }
    }
    return inked == 0 ? 0.0 : static_cast<double>(mixed) / inked;
}

// The picture for documents draws the axes' tick labels at its own scale,
// as smooth as the caption's text, even after the screen has drawn them.
TEST_F(ChartControlTest, TheCopiedPicturesTickLabelsAreAsSmoothAsItsText) {
    FillRun(chart.Rows());
    chart.SetCaptionSource([] {
        return ChartCaption{
            "301 samples · min 1 ms · median 5 ms · max 9 ms", "2000 kB test files in /x", {}};
    });
    chart.Refresh();
    (void)chart.grab();
    const QImage picture = chart.Picture(2.0);
    const QRect plot = chart.axisRect()->rect();
    const int height = QFontMetrics(chart.xAxis->tickLabelFont()).height();
    const QRect rowLabels(2 * plot.left(), 2 * (plot.bottom() + 3), 2 * plot.width(), 2 * height);
    const QRect timeLabels(0, 2 * plot.top(), 2 * (plot.left() - 3), 2 * plot.height());
    auto* figures = qobject_cast<QCPTextElement*>(chart.plotLayout()->element(0, 0));
    ASSERT_NE(figures, nullptr);
    const QRect text(figures->outerRect().topLeft() * 2, figures->outerRect().size() * 2);
    const double smooth = SmoothShare(picture, text);
    ASSERT_GT(smooth, 0.3);
    EXPECT_GT(SmoothShare(picture, rowLabels), smooth * 0.7);
    EXPECT_GT(SmoothShare(picture, timeLabels), smooth * 0.7);
}

TEST_F(ChartControlTest, AScreenReaderHearsTheChartsNameItsFiguresAndTheReadoutAsTheCursorMoves) {
    ZoneForTest zone("UTC0");
    FillRun(chart.Rows());
    QString figures = QStringLiteral("301 samples · min 1 ms");
    chart.SetCaptionSource([&] { return ChartCaption{figures, "2000 KiB test files in /x", {}}; });
    QSignalSpy moves(&chart, &ChartControl::CursorMoved);
    chart.Refresh();

    QAccessibleInterface* chartInterface = QAccessible::queryAccessibleInterface(&chart);
    ASSERT_NE(chartInterface, nullptr);
    EXPECT_EQ(chartInterface->role(), QAccessible::Chart);
    EXPECT_EQ(chartInterface->text(QAccessible::Name), "Chart of the write times");
    EXPECT_EQ(chartInterface->text(QAccessible::Description), figures);
    EXPECT_TRUE(chartInterface->state().focusable);

    // The description follows the figures at each drawing.
    figures = QStringLiteral("302 samples · min 1 ms");
    EXPECT_EQ(chartInterface->text(QAccessible::Description), "301 samples · min 1 ms");
    chart.Refresh();
    EXPECT_EQ(chartInterface->text(QAccessible::Description), figures);
    // The whole line, also where the chart shows it cut short.
    figures = QString(400, QChar('x'));
    chart.Refresh();
    EXPECT_EQ(chartInterface->text(QAccessible::Description), figures);

    // Each move of the cursor names the chart after its readout, with commas
    // between the parts, which a speech synthesiser pauses at.
    moves.clear();
    QTest::keyClick(&chart, Qt::Key_End);
    EXPECT_EQ(moves.size(), 1);
    const QString spoken =
        QStringLiteral("run 2, sample %1, 14:03:12.300, 4 ms").arg(QLocale().toString(12301));
    EXPECT_EQ(chart.SpokenReadout(), spoken);
    EXPECT_EQ(chartInterface->text(QAccessible::Name), spoken);
    EXPECT_EQ(chartInterface->text(QAccessible::Value), spoken);
    QTest::keyClick(&chart, Qt::Key_Left);
    EXPECT_EQ(moves.size(), 2);
    EXPECT_TRUE(chartInterface->text(QAccessible::Name)
                    .startsWith(QStringLiteral("run 2, sample %1, ").arg(QLocale().toString(12300))));
    // A key that leaves the cursor where it is says nothing new.
    QTest::keyClick(&chart, Qt::Key_Home);
    QTest::keyClick(&chart, Qt::Key_Home);
    EXPECT_EQ(moves.size(), 3);

    // The samples of a run change what the name says at the cursor's row, but
    // are not announced one by one.
    QTest::keyClick(&chart, Qt::Key_End);
    moves.clear();
    PushSample(chart.Rows(), 0.0257f, SampleStamp{.when = kStart + 1s, .run = 2, .number = 12302});
    chart.Refresh();
    EXPECT_TRUE(chartInterface->text(QAccessible::Name).contains("14:03:13.000"))
        << chartInterface->text(QAccessible::Name).toStdString();
    EXPECT_EQ(moves.size(), 0);

    // Without the cursor the chart has its own name again.
    QTest::keyClick(&chart, Qt::Key_Escape);
    EXPECT_EQ(moves.size(), 1);
    EXPECT_EQ(chartInterface->text(QAccessible::Name), "Chart of the write times");
    EXPECT_EQ(chartInterface->text(QAccessible::Value), "");
}

}  // namespace
}  // namespace zarvel
