#include "chart/chart_control.h"

#include <gtest/gtest.h>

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
    ChartControl chart;
};

TEST_F(ChartControlTest, RefreshDrawsTheRowsAsTheyAreNow) {
    for (int i = 1; i <= 5; ++i) PushSample(chart.Rows(), 0.0078125f * static_cast<float>(i));
    chart.Refresh();
    auto data = chart.graph(0)->data();
    ASSERT_EQ(data->size(), 301);
    EXPECT_EQ(data->at(0)->key, 0.0);
    EXPECT_EQ(data->at(0)->value, 0.0);
    EXPECT_EQ(data->at(300)->key, 300.0);
    EXPECT_EQ(data->at(300)->value, 0.0390625);
    EXPECT_EQ(data->at(296)->value, 0.0078125);
    EXPECT_EQ(chart.xAxis->range().upper, 300.0);
    EXPECT_GE(chart.yAxis->range().upper, 0.0390625);
    EXPECT_LE(chart.yAxis->range().upper, 0.045);

    // The next sample moves the line one row to the left.
    PushSample(chart.Rows(), 0.5f);
    chart.Refresh();
    EXPECT_EQ(data->at(295)->value, 0.0078125);
    EXPECT_EQ(data->at(300)->value, 0.5);
    EXPECT_GE(chart.yAxis->range().upper, 0.5);
}

TEST_F(ChartControlTest, TheBottomAxisShowsRowLabels) {
    for (int width : {300, 0, 32766}) {
        chart.Rows().SetRowCount(*RowsForWidth(width));
        LayOutRows(chart.Rows(), width);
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

TEST_F(ChartControlTest, TheSideAxisShowsPlainSecondsWithEqualPlaces) {
    for (Sample peak : {0.00025f, 0.035f, 2.5f, 40.0f}) {
        LayOutRows(chart.Rows(), 300);
        PushSample(chart.Rows(), peak);
        PushSample(chart.Rows(), peak / 3);
        chart.Refresh();
        const QVector<QString> labels = chart.yAxis->tickVectorLabels();
        const QVector<double> ticks = chart.yAxis->tickVector();
        ASSERT_GE(labels.size(), 3) << peak;
        auto places = [](const QString& label) {
            qsizetype point = label.indexOf('.');
            return point < 0 ? 0 : label.size() - point - 1;
        };
        for (int i = 0; i < labels.size(); ++i) {
            EXPECT_FALSE(labels[i].contains('e')) << labels[i].toStdString();
            EXPECT_EQ(places(labels[i]), places(labels.back())) << labels[i].toStdString();
            EXPECT_NEAR(labels[i].toDouble(), ticks[i], 1e-12) << labels[i].toStdString();
        }
    }
}

TEST_F(ChartControlTest, ACountOfRowsChangesTheLine) {
    chart.Rows().SetRowCount(1);
    LayOutRows(chart.Rows(), 0);
    PushSample(chart.Rows(), 0.25f);
    chart.Refresh();
    EXPECT_EQ(chart.graph(0)->data()->size(), 1);
    EXPECT_EQ(chart.graph(0)->scatterStyle().shape(), QCPScatterStyle::ssDisc);  // a lone point still shows
    EXPECT_LT(chart.xAxis->range().lower, 0.0);
    EXPECT_GT(chart.xAxis->range().upper, 0.0);
}

TEST_F(ChartControlTest, StoreChartPutsTheCommentUnderTheChartAndCopiesIt) {
    PushSample(chart.Rows(), 0.0123f);
    ClearClipboard();
    chart.StoreChart("Disk C while the backup ran");

    EXPECT_EQ(chart.Rows().Footnote(), "Disk C while the backup ran");
    auto* footnote = qobject_cast<QCPTextElement*>(chart.plotLayout()->element(1, 0));
    ASSERT_NE(footnote, nullptr);
    EXPECT_EQ(footnote->text(), "Disk C while the backup ran");

    ClipboardCopy copy = ReadClipboard();
    EXPECT_EQ(copy.picture.size(), QSize(2 * 633, 2 * 329));
    ASSERT_EQ(copy.lines.size(), 301);
    EXPECT_EQ(copy.lines.front(), "0\t0");
    EXPECT_EQ(copy.lines[299], "299\t0");
    EXPECT_EQ(copy.lines.back(), "300\t0.0123");
}

TEST_F(ChartControlTest, ThePictureShowsTheFootnote) {
    chart.Rows().SetFootnote("");
    QImage plain = chart.Picture(1.0);
    chart.Rows().SetFootnote("A comment long enough to leave a mark on the picture");
    QImage noted = chart.Picture(1.0);
    ASSERT_EQ(plain.size(), noted.size());
    EXPECT_NE(plain, noted);
}

TEST_F(ChartControlTest, AnEmptyCommentStillCopies) {
    ClearClipboard();
    chart.StoreChart("");
    EXPECT_EQ(chart.Rows().Footnote(), "");
    ClipboardCopy copy = ReadClipboard();
    EXPECT_FALSE(copy.picture.isNull());
    EXPECT_EQ(copy.lines.size(), 301);
}

}  // namespace
}  // namespace zarvel
