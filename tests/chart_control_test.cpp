#include "chart/control/chart_control.h"

#include <QMimeData>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

#include "chart/sample_chart.h"
#include "clipboard.h"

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
    EXPECT_EQ(copy.lines[0], "Row\tTime\tRun\tSample\tSeconds");
    EXPECT_EQ(copy.lines[1], "0");
    EXPECT_TRUE(copy.lines[301].startsWith("300\t")) << copy.lines[301].toStdString();
    EXPECT_TRUE(copy.lines[301].endsWith("\t0" + QString(QLocale().decimalPoint()) + "0123"));
    EXPECT_EQ(copy.lines[302], "");
    EXPECT_TRUE(copy.lines[303].startsWith("Stored 20")) << copy.lines[303].toStdString();
    EXPECT_EQ(copy.lines[304], "Comment: Disk C while the backup ran");
    const std::vector<std::string> notes{copy.lines[303].toStdString(), copy.lines[304].toStdString()};
    EXPECT_EQ(copy.sheet.toStdString(), Biff8Stream(SheetRows(chart.Rows(), notes)));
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

    chart.SetCaptionSource([] { return ChartCaption{"3 samples · min 1 ms", "2000 kB test files in /x", {}}; });
    QImage captioned = chart.Picture(1.0);
    EXPECT_NE(captioned, noted);
    EXPECT_NE(chart.Picture(1.0, QDateTime(QDate(2026, 12, 16), QTime(14, 3, 12))), captioned);
    // The screen's caption does not keep the time of the copy.
    auto* context = qobject_cast<QCPTextElement*>(chart.plotLayout()->element(1, 0));
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->text(), "2000 kB test files in /x");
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

}  // namespace
}  // namespace zarvel
