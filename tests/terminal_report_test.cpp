#include "app/terminal_report.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace zarvel {
namespace {

TEST(JsonString, EscapesWhatJsonAsksAndReplacesBytesThatAreNotUtf8) {
    struct Case {
        std::string text;
        std::string json;
    };
    const Case cases[] = {
        {"/var/tmp", "\"/var/tmp\""},
        {"a \"quoted\" \\ name", "\"a \\\"quoted\\\" \\\\ name\""},
        {"tab\there\nline", "\"tab\\u0009here\\u000aline\""},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
        {"bad\xFF\xFE", "\"bad\\ufffd\\ufffd\""},
        {"cut \xE2\x82", "\"cut \\ufffd\\ufffd\""},
        {"overlong \xC0\xAF", "\"overlong \\ufffd\\ufffd\""},
        {"surrogate \xED\xA0\x80", "\"surrogate \\ufffd\\ufffd\\ufffd\""},
    };
    for (const Case& c : cases) EXPECT_EQ(JsonString(c.text), c.json) << c.text;
}

TEST(LastSecond, TakesTheExactMedianAndMaxAndForgetsAtClear) {
    LastSecond last;
    EXPECT_EQ(last.Median(), 0.0);
    for (Sample s : {0.004f, 0.001f, 0.003f, 0.002f}) last.Add(s);
    EXPECT_EQ(last.Count(), 4);
    EXPECT_EQ(last.Median(), 0.002f);  // the nearest rank: the 2nd of 4
    EXPECT_EQ(last.Max(), 0.004f);
    last.Add(0.005f);
    EXPECT_EQ(last.Median(), 0.003f);
    last.Clear();
    EXPECT_EQ(last.Count(), 0);
}

TEST(SecondLine, TellsTheRunSoFarAndTheLastSecond) {
    RunFigures run{2345, 0.000201, 0.00025, 0.0012, 0.0257};
    LastSecond last;
    for (Sample s : {0.000248f, 0.0011f, 0.0002f}) last.Add(s);
    const auto now = std::chrono::system_clock::now();
    const std::string line = SecondLine(now, run, last, {});
    EXPECT_EQ(line.substr(8),
              "  2345 samples: min 201 \xC2\xB5s, median 250 \xC2\xB5s, p99 1.2 ms, max 25.7 ms; "
              "last second 3: median 248 \xC2\xB5s, max 1.1 ms\n");
    EXPECT_EQ(line[2], ':');
    EXPECT_EQ(line[5], ':');

    LastSecond none;
    const std::string german = SecondLine(now, run, none, {",", false});
    EXPECT_NE(german.find("min 201 us, median 250 us, p99 1,2 ms"), std::string::npos) << german;
    EXPECT_NE(german.find("last second 0\n"), std::string::npos) << german;
}

}  // namespace
}  // namespace zarvel
