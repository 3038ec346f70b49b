#include "chart/sample_chart.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/decimal_text.h"

namespace zarvel {
namespace {

std::vector<std::string> Labels(const ChartRows& rows) {
    std::vector<std::string> labels;
    for (int row = 1; row <= rows.RowCount(); ++row) labels.push_back(rows.LabelTextAt(row));
    return labels;
}

// Each row's value as the clipboard writes it, empty for no sample.
std::vector<std::string> Values(const ChartRows& rows) {
    std::vector<std::string> values;
    for (int row = 1; row <= rows.RowCount(); ++row) {
        const double value = rows.ValueAt(row);
        values.push_back(ChartRows::IsSample(value) ? ValueText(value) : std::string());
    }
    return values;
}

// The shift one row at a time from the last row down over plain texts: each
// row takes the text the row after it held, the last row the sample's text.
void ReferencePush(std::vector<std::string>& rows, Sample sample) {
    std::string carry = SampleText(sample);
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) std::swap(*row, carry);
}

ChartRows LaidOut(double width) {
    ChartRows rows;
    SetRowCount(rows, *RowCount::ForWidth(width));
    LayOutRows(rows, width);
    return rows;
}

TEST(LayOutRows, LabelsEveryRowFromZeroAndLeavesItWithoutASample) {
    ChartRows rows;  // as designed: 301 rows
    ASSERT_EQ(rows.RowCount(), 301);
    PushSample(rows, 7.5f);
    LayOutRows(rows, 300);
    std::vector<std::string> labels = Labels(rows);
    ASSERT_EQ(labels.size(), 301u);
    EXPECT_EQ(labels.front(), "0");
    EXPECT_EQ(labels[150], "150");
    EXPECT_EQ(labels.back(), "300");
    EXPECT_EQ(Values(rows), std::vector<std::string>(301, ""));
    EXPECT_FALSE(ChartRows::IsSample(rows.ValueAt(1)));
    EXPECT_EQ(rows.Footnote(), "");
}

TEST(LayOutRows, AFractionalWidthIsRoundedOnce) {
    struct Case {
        double width;
        int rows;
    };
    for (Case c : {Case{2.5, 4}, Case{2.4, 3}, Case{300.5, 302}, Case{0.4, 1}, Case{-0.4, 1}}) {
        ChartRows rows = LaidOut(c.width);
        ASSERT_EQ(rows.RowCount(), c.rows) << c.width;
        std::vector<std::string> labels = Labels(rows);
        for (int r = 1; r <= c.rows; ++r) EXPECT_EQ(labels[r - 1], std::to_string(r - 1)) << c.width;
        // Every row moves: after R pushes no zero of the lay-out is left.
        for (int i = 1; i <= c.rows; ++i) PushSample(rows, static_cast<Sample>(i));
        std::vector<std::string> values = Values(rows);
        for (int r = 1; r <= c.rows; ++r) EXPECT_EQ(values[r - 1], std::to_string(r)) << c.width;
    }
}

TEST(RowCount, IsWidthPlusOneRoundedOnceWithinTheChartsRange) {
    struct Case {
        double width;
        std::optional<int> rows;
    };
    const Case cases[] = {{300, 301},       {0, 1},        {-0.4, 1},   {-0.5, {}},
                          {-1, {}},         {2.5, 4},      {3.5, 4},    {32766, 32767},
                          {32766.4, 32767}, {32766.5, {}}, {40000, {}}, {1e300, {}}};
    for (const Case& c : cases) {
        std::optional<RowCount> count = RowCount::ForWidth(c.width);
        EXPECT_EQ(count ? std::optional<int>(count->Value()) : std::nullopt, c.rows) << c.width;
    }
}

TEST(PushSample, MatchesTheRowByRowCarry) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> times(0.0f, 0.05f);
    for (int width : {0, 1, 300}) {
        ChartRows shifted = LaidOut(width);
        std::vector<std::string> reference(static_cast<std::size_t>(width + 1));
        for (int i = 0; i < 2 * width + 5; ++i) {
            Sample sample = times(random);
            PushSample(shifted, sample);
            ReferencePush(reference, sample);
            ASSERT_EQ(Values(shifted), reference) << "width " << width << " push " << i;
        }
        EXPECT_EQ(Labels(shifted), Labels(LaidOut(width)));
    }
}

TEST(PushSample, TheFirstSampleShowsAtTheLastRowAndMovesLeft) {
    ChartRows rows = LaidOut(300);
    PushSample(rows, 0.25f);
    EXPECT_EQ(rows.LabelTextAt(301), "300");
    EXPECT_EQ(rows.ValueAt(301), 0.25);
    EXPECT_FALSE(ChartRows::IsSample(rows.ValueAt(300)));
    PushSample(rows, 0.5f);
    EXPECT_EQ(rows.ValueAt(300), 0.25);
    EXPECT_EQ(rows.ValueAt(301), 0.5);

    // After W + 1 samples row 1 holds the first; one more drops it.
    for (int i = 0; i < 299; ++i) PushSample(rows, 1.0f);
    EXPECT_EQ(rows.ValueAt(1), 0.25);
    PushSample(rows, 1.0f);
    EXPECT_EQ(rows.ValueAt(1), 0.5);
}

TEST(PushSample, WidthZeroReplacesTheOneRow) {
    ChartRows rows = LaidOut(0);
    ASSERT_EQ(rows.RowCount(), 1);
    PushSample(rows, 0.125f);
    PushSample(rows, 0.375f);
    EXPECT_EQ(Values(rows), std::vector<std::string>{"0.375"});
    EXPECT_EQ(rows.LabelTextAt(1), "0");
}

TEST(PushSample, KeepsTheSamplesDecimalText) {
    ChartRows rows = LaidOut(2);
    PushSample(rows, 0.0123f);
    PushSample(rows, 1e-05f);
    EXPECT_EQ(Values(rows), (std::vector<std::string>{"", "0.0123", "1e-05"}));
    // The number a person reads, not the float's binary neighbourhood.
    EXPECT_EQ(rows.ValueAt(2), 0.0123);
    EXPECT_EQ(static_cast<Sample>(rows.ValueAt(2)), 0.0123f);
}

using ChartRowsDeathTest = ::testing::Test;

// A row count or a row that no setting can give is a fault of ours: it stops
// the program in every build, whatever the build type.
TEST(ChartRowsDeathTest, ARowCountOrRowOutsideTheChartStopsTheProgram) {
    ChartRows rows;
    for (int count : {0, -5, 32768}) EXPECT_DEATH(rows.SetRowCount(count), "count >= 1") << count;
    EXPECT_DEATH(rows.ValueAt(0), "row >= 1");
    EXPECT_DEATH(rows.SetLabel(302, 1.0), "row >= 1");
    EXPECT_DEATH(LayOutRows(rows, 301), "<= rows.RowCount");
    rows.SetRowCount(32767);
    EXPECT_EQ(rows.RowCount(), 32767);
    rows.SetRowCount(1);
    EXPECT_EQ(rows.RowCount(), 1);
}

TEST(ChartRows, ChangingTheRowCountKeepsTheRowsInOrder) {
    ChartRows rows = LaidOut(4);
    for (int i = 1; i <= 7; ++i) {
        PushSample(rows, static_cast<Sample>(i), SampleStamp{{}, 1, i});  // the ring has wrapped
    }
    rows.SetRowCount(7);
    EXPECT_EQ(Values(rows), (std::vector<std::string>{"3", "4", "5", "6", "7", "", ""}));
    EXPECT_EQ(rows.StampAt(1).number, 3);
    EXPECT_EQ(rows.StampAt(5).number, 7);
    EXPECT_EQ(rows.StampAt(6).number, 0);
    EXPECT_EQ(Labels(rows), (std::vector<std::string>{"0", "1", "2", "3", "4", "", ""}));
    rows.SetRowCount(2);
    EXPECT_EQ(Values(rows), (std::vector<std::string>{"3", "4"}));
}

TEST(ClipboardText, OneLineARowWithLabelTabValueAndEmptyCellsWithoutASample) {
    ChartRows rows = LaidOut(4);
    PushSample(rows, 0.0f);  // a clock that did not move: a sample of 0, not an empty cell
    PushSample(rows, 0.0123f);
    PushSample(rows, 1.5e-05f);
    EXPECT_EQ(ClipboardText(rows), "0\t\n1\t\n2\t0\n3\t0.0123\n4\t1.5e-05\n");
    EXPECT_EQ(ClipboardText(rows, ","), "0\t\n1\t\n2\t0\n3\t0,0123\n4\t1,5e-05\n");
}

TEST(SheetRows, AreTheLabelsAndSamplesAsNumbers) {
    ChartRows rows = LaidOut(2);
    PushSample(rows, 0.0123f);
    PushSample(rows, 0.0f);
    std::vector<SheetRow> sheet = SheetRows(rows);
    ASSERT_EQ(sheet.size(), 3u);
    EXPECT_EQ(sheet[0].label, 0.0);
    EXPECT_FALSE(sheet[0].value);
    EXPECT_EQ(sheet[1].label, 1.0);
    EXPECT_EQ(sheet[1].value, 0.0123);  // the value the chart holds: its text read back
    EXPECT_EQ(sheet[2].label, 2.0);
    EXPECT_EQ(sheet[2].value, 0.0);
}

}  // namespace
}  // namespace zarvel
