#include "chart/sample_chart.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/decimal_text.h"
#include "zone_for_test.h"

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

// A sample pushed with the median it was judged by.
JudgedSample Judged(Sample seconds, double median, SampleSplit split = {}, long long number = 1) {
    SampleStamp stamp{{}, 1, number};
    stamp.split = split;
    return {{seconds, stamp}, median};
}

TEST(StallMarks, ARowIsMarkedWhenItsSampleWasAStallAgainstItsMedianByTheStallsCause) {
    struct Case {
        const char* what;
        Sample seconds;
        double median;
        SampleSplit split;
        StallMark mark;
    };
    const Case cases[] = {
        {"not a stall", 0.0099f, 0.001, {0.0099f, 0, 0, SplitKind::Full}, StallMark::None},
        // Binary fractions, so that 10 x the median is exact.
        {"exactly 10 x the median",
         0.009765625f,
         0.0009765625,
         {0.009765625f, 0, 0, SplitKind::Full},
         StallMark::Working},
        {"judged before there was a median", 0.02f, 0.0, {0.02f, 0, 0, SplitKind::Full}, StallMark::None},
        {"working", 0.02f, 0.001, {0.019f, 0.0005f, 0.0005f, SplitKind::Full}, StallMark::Working},
        {"waiting for a CPU",
         0.02f,
         0.001,
         {0.0005f, 0.019f, 0.0005f, SplitKind::Full},
         StallMark::WaitingForCpu},
        {"asleep", 0.02f, 0.001, {0.0005f, 0.0005f, 0.019f, SplitKind::Full}, StallMark::Asleep},
        {"unexplained: no part holds half",
         0.03f,
         0.001,
         {0.01f, 0.01f, 0.01f, SplitKind::Full},
         StallMark::Other},
        {"working, with the CPU time only",
         0.02f,
         0.001,
         {0.019f, 0, 0, SplitKind::WorkingOnly},
         StallMark::Working},
        {"not told apart", 0.02f, 0.001, {0.001f, 0, 0, SplitKind::WorkingOnly}, StallMark::Other},
        {"not measured", 0.02f, 0.001, {}, StallMark::Other},
    };
    for (const Case& c : cases) {
        ChartRows rows = LaidOut(4);
        PushSample(rows, Judged(c.seconds, c.median, c.split));
        EXPECT_EQ(rows.MarkAt(5), c.mark) << c.what;
        EXPECT_EQ(rows.ReferenceAt(5), c.median) << c.what;
        EXPECT_EQ(rows.MarkedRows(), c.mark == StallMark::None ? 0 : 1) << c.what;
        EXPECT_EQ(static_cast<Sample>(rows.ValueAt(5)), c.seconds) << c.what;
    }
}

TEST(StallMarks, ARowKeepsTheMedianItWasJudgedByAndItsMarkGoesWithItsSample) {
    ChartRows rows = LaidOut(4);  // five rows
    const SampleSplit asleep{0.0005f, 0.0005f, 0.019f, SplitKind::Full};
    PushSample(rows, Judged(0.02f, 0.001, asleep, 1));  // a stall against its median
    // A later median that would not make it one leaves it marked.
    PushSample(rows, Judged(0.02f, 0.01, asleep, 2));
    PushSample(rows, 0.02f, SampleStamp{{}, 1, 3});  // not judged: no mark
    std::vector<StallMark> marks;
    std::vector<double> medians;
    for (int row = 1; row <= rows.RowCount(); ++row) {
        marks.push_back(rows.MarkAt(row));
        medians.push_back(rows.ReferenceAt(row));
    }
    using enum StallMark;
    EXPECT_EQ(marks, (std::vector<StallMark>{None, None, Asleep, None, None}));
    EXPECT_EQ(medians, (std::vector<double>{0, 0, 0.001, 0.01, 0}));
    EXPECT_EQ(rows.MarkedRows(), 1);

    // The ring wraps; a new row count keeps the marks with their samples.
    PushSample(rows, Judged(0.02f, 0.001, {}, 4));
    PushSample(rows, Judged(0.001f, 0.001, {}, 5));
    PushSample(rows, Judged(0.03f, 0.001, asleep, 6));
    ASSERT_EQ(rows.StampAt(1).number, 2);
    rows.SetRowCount(7);
    EXPECT_EQ(rows.MarkAt(1), None);
    EXPECT_EQ(rows.MarkAt(3), Other);   // sample 4
    EXPECT_EQ(rows.MarkAt(5), Asleep);  // sample 6
    EXPECT_EQ(rows.MarkAt(6), None);
    EXPECT_EQ(rows.ReferenceAt(6), 0.0);
    EXPECT_EQ(rows.MarkedRows(), 2);
    rows.SetRowCount(3);  // samples 2, 3, 4
    EXPECT_EQ(rows.MarkedRows(), 1);
    EXPECT_EQ(rows.MarkAt(3), Other);

    // A mark leaves with its sample: shifted out, cleared or laid out afresh.
    PushSample(rows, Judged(0.001f, 0.001, {}, 7));
    PushSample(rows, Judged(0.001f, 0.001, {}, 8));
    EXPECT_EQ(rows.MarkAt(1), Other);
    rows.ClearValue(1);
    EXPECT_EQ(rows.MarkAt(1), None);
    EXPECT_EQ(rows.ReferenceAt(1), 0.0);
    EXPECT_EQ(rows.MarkedRows(), 0);
    PushSample(rows, Judged(0.02f, 0.001, {}, 9));
    EXPECT_EQ(rows.MarkedRows(), 1);
    LayOutRows(rows, 2);
    EXPECT_EQ(rows.MarkedRows(), 0);
    EXPECT_EQ(rows.MarkAt(3), None);
}

TEST(StallMarks, EachMarkHasTheLegendsName) {
    const std::pair<StallMark, std::string_view> names[] = {
        {StallMark::None, ""},
        {StallMark::Working, "stall: working"},
        {StallMark::WaitingForCpu, "stall: waiting for a CPU"},
        {StallMark::Asleep, "stall: asleep"},
        {StallMark::Other, "stall: other"},
    };
    for (auto [mark, name] : names) EXPECT_EQ(MarkName(mark), name);
}

// Three samples on a chart of five rows, stamped at known times in UTC.
ChartRows StampedRows() {
    using namespace std::chrono;
    ChartRows rows = LaidOut(4);
    const system_clock::time_point noon = sys_days(2026y / 12 / 16) + 12h;
    PushSample(rows, 0.0f, {noon, 2, 12344});  // a clock that did not move: a sample of 0, not an empty cell
    SampleStamp split{noon + 1234ms, 2, 12345};
    split.split = {0.0002f, 0.0119f, 0.0002f, SplitKind::Full};
    split.phases = {0.0001f, 0.012f, 0, 0.0002f, true};  // no sync: no flush
    split.deleteSeconds = 0.0003f;
    PushSample(rows, 0.0123f, split);
    SampleStamp working{noon + 1h, 3, 1};
    working.split = {1e-05f, 0, 0, SplitKind::WorkingOnly};  // waiting and asleep not told apart
    working.deleteSeconds = 5e-05f;                          // a delete timed, the phases not
    PushSample(rows, 1.5e-05f, working);
    return rows;
}

TEST(SpanOf, CountsTheSamplesOnTheChartAndStampsTheOldestAndNewest) {
    ChartRows rows = LaidOut(4);
    EXPECT_EQ(SpanOf(rows).samples, 0);
    rows = StampedRows();
    const ChartSpan span = SpanOf(rows);
    EXPECT_EQ(span.samples, 3);
    EXPECT_EQ(span.oldest.number, 12344);
    EXPECT_EQ(span.newest.run, 3);
    EXPECT_EQ(span.newest.number, 1);
}

TEST(OnChart, ASampleHasLeftOnceItsRunsOldestOnTheChartIsLater) {
    ChartRows rows = LaidOut(2);  // three rows
    for (long long n = 1; n <= 5; ++n) PushSample(rows, 0.001f, {{}, 1, n});
    struct Case {
        long long run, number;
        bool on;
    };
    for (Case c :
         {Case{1, 1, false}, Case{1, 2, false}, Case{1, 3, true}, Case{1, 5, true}, Case{2, 1, false}}) {
        EXPECT_EQ(OnChart(rows, {{}, c.run, c.number}), c.on) << c.run << "/" << c.number;
    }
    // A second run with the same width keeps the first run's last samples at the front.
    PushSample(rows, 0.001f, {{}, 2, 1});
    EXPECT_TRUE(OnChart(rows, {{}, 1, 4}));
    EXPECT_FALSE(OnChart(rows, {{}, 1, 3}));
    EXPECT_TRUE(OnChart(rows, {{}, 2, 1}));
}

TEST(ClipboardText, AHeaderThenARowPerChartRowThenTheNotes) {
    ZoneForTest zone("UTC0");
    const ChartRows rows = StampedRows();
    const std::string table =
        "Row\tTime\tRun\tSample\tSeconds\tWorking seconds\tWaiting for a CPU seconds\tAsleep seconds\t"
        "Open seconds\tWrite seconds\tFlush seconds\tClose seconds\tDelete seconds\tAsleep for\tEvidence\t"
        "Others writing\n"
        "0\n"
        "1\n"
        "2\t2026-12-16 12:00:00.000\t2\t12344\t0\n"
        "3\t2026-12-16 12:00:01.234\t2\t12345\t0.0123\t2e-04\t0.0119\t2e-04\t1e-04\t0.012\t\t2e-04\t3e-04\n"
        "4\t2026-12-16 13:00:00.000\t3\t1\t1.5e-05\t1e-05\t\t\t\t\t\t\t5e-05\n";
    EXPECT_EQ(ClipboardText(rows), table);
    std::string comma = table;
    for (auto [from, to] : {std::pair{"0.0123", "0,0123"}, std::pair{"0.0119", "0,0119"},
                            std::pair{"1.5e-05", "1,5e-05"}, std::pair{"\t0.012\t", "\t0,012\t"}}) {
        comma.replace(comma.find(from), std::string_view(from).size(), to);
    }
    EXPECT_EQ(ClipboardText(rows, ","), comma) << "the times keep their points";
    const std::vector<std::string> notes{"3 samples · max 12.3 ms", "2000 KiB test files in /tmp"};
    EXPECT_EQ(ClipboardText(rows, ".", notes),
              table + "\n3 samples · max 12.3 ms\n2000 KiB test files in /tmp\n");
}

TEST(SheetRows, TheSameTableWithTheNumbersAsNumbers) {
    ZoneForTest zone("UTC0");
    const std::vector<std::string> notes{"3 samples", "Comment: backup"};
    const std::vector<SheetRow> sheet = SheetRows(StampedRows(), notes);
    using Cells = std::vector<SheetCell>;
    const std::string none;
    auto text = [](const char* t) { return SheetCell(std::string(t)); };
    // 2026-12-16 is day 46372 of a spreadsheet's count.
    auto at = [](double seconds) { return SheetCell(SheetTime{46372.0 + seconds / 86400.0}); };
    const std::vector<SheetRow> expected = {
        Cells{text("Row"), text("Time"), text("Run"), text("Sample"), text("Seconds"),
              text("Working seconds"), text("Waiting for a CPU seconds"), text("Asleep seconds"),
              text("Open seconds"), text("Write seconds"), text("Flush seconds"), text("Close seconds"),
              text("Delete seconds"), text("Asleep for"), text("Evidence"), text("Others writing")},
        Cells{0.0},
        Cells{1.0},
        Cells{2.0, at(12 * 3600.0), 2.0, 12344.0, 0.0},
        // The value the chart holds: the sample's text read back.
        Cells{3.0, at(12 * 3600.0 + 1.234), 2.0, 12345.0, 0.0123, 0.0002, 0.0119, 0.0002, 0.0001, 0.012,
              SheetCell{}, 0.0002, 0.0003},
        Cells{4.0, at(13 * 3600.0), 3.0, 1.0, 1.5e-05, 1e-05, SheetCell{}, SheetCell{}, SheetCell{},
              SheetCell{}, SheetCell{}, SheetCell{}, 5e-05},
        Cells{},
        Cells{text("3 samples")},
        Cells{text("Comment: backup")},
    };
    ASSERT_EQ(sheet.size(), expected.size());
    for (std::size_t row = 0; row < sheet.size(); ++row) {
        ASSERT_EQ(sheet[row].size(), expected[row].size()) << "row " << row;
        for (std::size_t column = 0; column < sheet[row].size(); ++column) {
            const SheetTime* time = std::get_if<SheetTime>(&sheet[row][column]);
            const SheetTime* wanted = std::get_if<SheetTime>(&expected[row][column]);
            if (time && wanted) {
                EXPECT_NEAR(time->days, wanted->days, 1e-9) << "row " << row;  // within 0.1 ms
            } else {
                EXPECT_EQ(sheet[row][column], expected[row][column]) << "row " << row << " column " << column;
            }
        }
    }
    EXPECT_EQ(SheetRows(StampedRows()).size(), 6u) << "no notes, no empty row after the table";
}

// An asleep stall's row ends with what it waited for and the evidence, in
// their own columns after every part, measured or not; other rows end as before.
TEST(ClipboardText, AnAsleepStallEndsWithItsReasonAndEvidence) {
    ZoneForTest zone("UTC0");
    using namespace std::chrono;
    ChartRows rows = LaidOut(2);
    JudgedSample stall;
    stall.sample.seconds = 0.025f;
    stall.sample.stamp = {sys_days(2026y / 12 / 16) + 12h, 1, 7};
    stall.sample.stamp.split = {0.0001f, 0.0f, 0.0249f, SplitKind::Full};
    stall.sample.stamp.reason = SleepReason::Device;
    stall.reference = 0.001;
    stall.evidence = std::make_shared<const std::string>("vda busy 24 of 25 ms; 3 writes, 1 flush");
    PushSample(rows, stall);
    PushSample(rows, 0.001f, {sys_days(2026y / 12 / 16) + 12h + 1s, 1, 8});
    const std::string expected =
        "1\t2026-12-16 12:00:00.000\t1\t7\t0.025\t1e-04\t0\t0.0249\t\t\t\t\t\tthe disk\t"
        "vda busy 24 of 25 ms; 3 writes, 1 flush\n"
        "2\t2026-12-16 12:00:01.000\t1\t8\t0.001\n";
    const std::string text = ClipboardText(rows);
    EXPECT_TRUE(text.ends_with(expected)) << text;

    const std::vector<SheetRow> sheet = SheetRows(rows);
    ASSERT_EQ(sheet.size(), 4u);
    ASSERT_EQ(sheet[2].size(), kTableHeader.size() - 1) << "no others: the row ends at the evidence";
    EXPECT_EQ(sheet[2][13], SheetCell(std::string("the disk")));
    EXPECT_EQ(sheet[2][14], SheetCell(std::string("vda busy 24 of 25 ms; 3 writes, 1 flush")));
    EXPECT_EQ(sheet[2][8], SheetCell{}) << "an unmeasured phase is an empty cell";
    EXPECT_EQ(sheet[3].size(), 5u);
}

// A stall that carries who else was writing around it ends with them, after
// the reason and the evidence (empty for a stall that is not asleep); the
// samples taken back from the chart keep them.
TEST(ClipboardText, AStallEndsWithWhoElseWasWriting) {
    ZoneForTest zone("UTC0");
    using namespace std::chrono;
    ChartRows rows = LaidOut(2);
    auto others = std::make_shared<OtherWriters>();
    others->writers = {{4242, "nightly-backup", "", 480u << 20, 0.93}, {977, "rsync", "", 20u << 20, 0.04}};
    JudgedSample stall;
    stall.sample.seconds = 0.025f;
    stall.sample.stamp = {sys_days(2026y / 12 / 16) + 12h, 1, 7};
    stall.sample.stamp.split = {0.025f, 0.0f, 0.0f, SplitKind::Full};
    stall.sample.others = others;
    stall.reference = 0.001;
    PushSample(rows, stall);
    PushSample(rows, 0.001f, {sys_days(2026y / 12 / 16) + 12h + 1s, 1, 8});
    const std::string expected =
        "1\t2026-12-16 12:00:00.000\t1\t7\t0.025\t0.025\t0\t0\t\t\t\t\t\t\t\t"
        "nightly-backup[4242] 480 MiB 93 %; rsync[977] 20 MiB 4 %\n"
        "2\t2026-12-16 12:00:01.000\t1\t8\t0.001\n";
    const std::string text = ClipboardText(rows);
    EXPECT_TRUE(text.ends_with(expected)) << text;

    const std::vector<SheetRow> sheet = SheetRows(rows);
    ASSERT_EQ(sheet.size(), 4u);
    ASSERT_EQ(sheet[2].size(), kTableHeader.size());
    EXPECT_EQ(sheet[2][13], SheetCell(std::string()));
    EXPECT_EQ(sheet[2][15],
              SheetCell(std::string("nightly-backup[4242] 480 MiB 93 %; rsync[977] 20 MiB 4 %")));
    EXPECT_EQ(sheet[3].size(), 5u);

    {
        const std::vector<StampedSample> back = ChartSamples(rows);
        ASSERT_EQ(back.size(), 2u);
        EXPECT_EQ(back[0].others, others);
        EXPECT_FALSE(back[1].others);
    }
    // A row that a new sample takes over lets the others go.
    stall.sample.others.reset();
    EXPECT_EQ(others.use_count(), 2);  // ours and the row's
    PushSample(rows, 0.001f, {sys_days(2026y / 12 / 16) + 12h + 2s, 1, 9});
    PushSample(rows, 0.001f, {sys_days(2026y / 12 / 16) + 12h + 3s, 1, 10});
    EXPECT_EQ(others.use_count(), 1);
}

}  // namespace
}  // namespace zarvel
