#include "report/run_comparison.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "engine/tally/run_tally.h"

namespace zarvel {
namespace {

// A report of `count` samples of `seconds` each, every `stallEvery`-th of
// them ten times as long, over `wallSeconds`.
RunReport ReportOfSamples(int count, float seconds, int stallEvery, double wallSeconds) {
    RunTally tally;
    for (int i = 1; i <= count; ++i) {
        StampedSample sample;
        sample.seconds = stallEvery > 0 && i % stallEvery == 0 ? seconds * 20 : seconds;
        sample.stamp.number = i;
        (void)tally.Judge(sample);
    }
    RunFacts facts;
    facts.sizeKilobytes = 2000;
    facts.wallSeconds = wallSeconds;
    return ReportOf(tally, std::move(facts));
}

const ComparedFigure* Row(const std::vector<ComparedFigure>& rows, const std::string& name) {
    for (const ComparedFigure& row : rows)
        if (row.name == name) return &row;
    return nullptr;
}

TEST(CompareRuns, PutsEachFigureOfAAndBSideBySideWithBOverA) {
    const RunReport a = ReportOfSamples(1000, 0.001f, 100, 2.0);
    const RunReport b = ReportOfSamples(500, 0.002f, 0, 2.0);
    const std::vector<ComparedFigure> rows = CompareRuns(a, b);
    struct Want {
        const char* name;
        double a, b;
    };
    const Want wanted[] = {
        {"samples", 1000, 500},
        {"median", a.figures.median, b.figures.median},
        {"p99", a.figures.p99, b.figures.p99},
        {"max", a.figures.max, b.figures.max},
        {"stalls", 10, 0},
        {"files a second", 500, 250},
        {"bytes a second", 500 * 2000 * 1024.0, 250 * 2000 * 1024.0},
    };
    for (const Want& want : wanted) {
        SCOPED_TRACE(want.name);
        const ComparedFigure* row = Row(rows, want.name);
        ASSERT_NE(row, nullptr);
        EXPECT_DOUBLE_EQ(row->a, want.a);
        EXPECT_DOUBLE_EQ(row->b, want.b);
        if (want.a != 0) {
            ASSERT_TRUE(row->Ratio());
            EXPECT_DOUBLE_EQ(*row->Ratio(), want.b / want.a);
        } else {
            EXPECT_FALSE(row->Ratio());
        }
    }
    EXPECT_NEAR(*Row(rows, "median")->Ratio(), 2.0, 0.05);
    EXPECT_EQ(rows.front().name, "samples");
}

TEST(CompareRuns, LeavesOutTheRatesWhenAWallTimeIsNotKnown) {
    const std::vector<ComparedFigure> rows =
        CompareRuns(ReportOfSamples(10, 0.001f, 0, 0), ReportOfSamples(10, 0.001f, 0, 1.0));
    EXPECT_EQ(Row(rows, "files a second"), nullptr);
    EXPECT_EQ(Row(rows, "bytes a second"), nullptr);
    EXPECT_NE(Row(rows, "mean"), nullptr);
}

TEST(CompareRuns, NoRatioOverAZeroNorOverNothing) {
    struct Case {
        double a, b;
        std::optional<double> ratio;
    };
    const Case cases[] = {
        {2, 3, 1.5}, {0, 3, std::nullopt}, {0, 0, std::nullopt}, {4, 0, 0.0}, {NAN, 1, std::nullopt},
    };
    for (const Case& c : cases) {
        ComparedFigure row{"x", ComparedFigure::Unit::Count, c.a, c.b};
        EXPECT_EQ(row.Ratio(), c.ratio) << c.a << " " << c.b;
    }
}

// The table's columns line up in characters, "µ" and all, and its numbers take
// the style's point; a ratio that is not defined is "-".
TEST(ComparisonText, LinesUpItsColumnsInTheStylesSigns) {
    const RunReport a = ReportOfSamples(1000, 0.00025f, 100, 2.0);
    const RunReport b = ReportOfSamples(0, 0.001f, 0, 0);
    for (const bool german : {false, true}) {
        TextStyle style;
        style.decimalPoint = german ? "," : ".";
        style.unicode = !german;
        const std::string text = ComparisonText(CompareRuns(a, ReportOfSamples(1000, 0.0005f, 0, 4.0)),
                                                "/a.csv", "/b.csv, run 2", style);
        SCOPED_TRACE(text);
        std::istringstream lines(text);
        std::string line;
        std::getline(lines, line);
        EXPECT_EQ(line, "=== compared: B / A ===");
        std::getline(lines, line);
        EXPECT_EQ(line, "A: /a.csv");
        std::getline(lines, line);
        EXPECT_EQ(line, "B: /b.csv, run 2");
        std::size_t width = 0;
        int rows = 0;
        while (std::getline(lines, line)) {
            std::size_t characters = 0;
            for (unsigned char c : line) characters += (c & 0xC0) != 0x80 ? 1 : 0;
            if (width == 0) width = characters;
            EXPECT_EQ(characters, width) << line;
            ++rows;
        }
        EXPECT_EQ(rows, 11);  // the heading and ten figures
        EXPECT_NE(text.find(german ? "250 us" : "250 µs"), std::string::npos);
        EXPECT_NE(text.find(german ? "0,5" : "0.5"), std::string::npos);
    }
    const std::string none = ComparisonText(CompareRuns(b, a), "A", "B", TextStyle{});
    EXPECT_NE(none.find("  -\n"), std::string::npos) << none;
}

TEST(ComparisonJson, GivesEachFigureItsUnitAndRatioOrNull) {
    const RunReport a = ReportOfSamples(100, 0.001f, 0, 1.0);
    const RunReport b = ReportOfSamples(200, 0.001f, 0, 1.0);
    const std::string json = ComparisonJson(CompareRuns(a, b), "a \"one\"", "b");
    EXPECT_EQ(json.rfind("{\"a\":\"a \\\"one\\\"\",\"b\":\"b\",\"figures\":[", 0), 0u) << json;
    EXPECT_NE(json.find("{\"figure\":\"samples\",\"unit\":\"count\",\"a\":100,\"b\":200,\"ratio\":2}"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("{\"figure\":\"stalls\",\"unit\":\"count\",\"a\":0,\"b\":0,\"ratio\":null}"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"unit\":\"bytes_per_second\""), std::string::npos);
    EXPECT_EQ(json.back(), '\n');
}

}  // namespace
}  // namespace zarvel
