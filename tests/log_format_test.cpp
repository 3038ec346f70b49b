#include "report/log_format.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "engine/sleep_reason.h"

namespace zarvel {
namespace {

std::string ReadSource(const std::string& path) {
    std::ifstream in(std::string(ZARVEL_SOURCE_DIR) + "/" + path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Header() { return std::string(kCsvHeader.substr(0, kCsvHeader.size() - 1)); }

TEST(LogFormat, TheHeaderNamesEveryColumnInOrder) {
    std::string joined;
    for (std::string_view name : kLogColumnNames)
        joined += std::string(joined.empty() ? "" : ",") + std::string(name);
    EXPECT_EQ(kCsvHeader, joined + "\n");
    EXPECT_EQ(std::string(kCsvHeader.data()), joined + "\n");  // a C string too
    EXPECT_EQ(LogColumnName(LogColumn::Reason), "reason");
    EXPECT_EQ(LogColumnList(LogColumn::Cpu, LogColumn::Asleep),
              "cpu_seconds,cpu_wait_seconds,asleep_seconds");
    EXPECT_EQ(LogColumnName(static_cast<LogColumn>(kOlderLogColumns - 1)), "asleep_seconds");
}

// The manual page gives --log's header on the line after the option, with
// "\:" where a line may break; the program's columns are the ones it lists.
TEST(LogFormat, TheManualPageListsTheColumns) {
    const std::string page = ReadSource("src/app/zarvel.1.in");
    const std::size_t option = page.find(".BI \\-\\-log \" FILE\"");
    ASSERT_NE(option, std::string::npos) << "no --log in the manual page";
    const std::size_t at = page.find("\n.IR time,", option);
    ASSERT_NE(at, std::string::npos) << "no column list after --log";
    std::string list = page.substr(at + 5, page.find('\n', at + 1) - at - 5);
    for (std::size_t cut; (cut = list.find("\\:")) != std::string::npos;) list.erase(cut, 2);
    if (const std::size_t blank = list.find(' '); blank != std::string::npos) list.erase(blank);
    if (list.ends_with(',')) list.pop_back();
    EXPECT_EQ(list, Header());
}

// docs/formats.md gives the header in a code span of its own line, in its
// section on the log.
TEST(LogFormat, TheFormatsDocumentListsTheColumns) {
    const std::string doc = ReadSource("docs/formats.md");
    const std::size_t section = doc.find("\n## The log\n");
    ASSERT_NE(section, std::string::npos) << "no section on the log in docs/formats.md";
    const std::size_t at = doc.find("\n`time,", section);
    ASSERT_NE(at, std::string::npos) << "no column list in the section on the log";
    ASSERT_LT(at, doc.find("\n## ", section + 1));
    const std::size_t end = doc.find('`', at + 2);
    EXPECT_EQ(doc.substr(at + 2, end - at - 2), Header());
}

TEST(LogFormat, QuotesACellAsCsvAsks) {
    const struct {
        std::string_view cell, csv;
    } cases[] = {
        {"", ""},
        {"/var/tmp", "/var/tmp"},
        {"/a,b", "\"/a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\r", "\"cr\r\""},
        {"\"", "\"\"\"\""},
        {"semi;colon and blank", "semi;colon and blank"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CsvCell(c.cell), c.csv) << c.cell;
        std::string appended = "x,";
        AppendCsvCell(appended, c.cell);
        EXPECT_EQ(appended, "x," + std::string(c.csv));
    }
}

// Every reason's id reads back to the reason; an id this Zarvel does not
// know is unexplained, and an empty cell no reason.
TEST(LogFormat, ReadsEveryReasonIdBack) {
    for (std::size_t reason = 0; reason < kSleepReasons; ++reason) {
        const auto given = static_cast<SleepReason>(reason);
        EXPECT_EQ(ReasonOfCell(ReasonId(given)), given) << ReasonId(given);
    }
    EXPECT_EQ(ReasonOfCell(""), SleepReason::None);
    EXPECT_EQ(ReasonOfCell("cosmic-rays"), SleepReason::Unexplained);
    EXPECT_EQ(ReasonOfCell("Device"), SleepReason::Unexplained);
}

// A runs file's line reads back to what was written, for folders and file
// systems that hold the grammar's own signs.
TEST(LogFormat, ARunsFileLineReadsBack) {
    const struct {
        long long run;
        std::filesystem::path folder;
        std::string fileSystem;
        double size;
        std::string writes;
    } cases[] = {
        {2, "/var/tmp", "ext4 on / from /dev/vda; options: relatime", 2000, "through the page cache"},
        {1, "/odd: in here", "tmpfs on /odd: in here; options: size=1g", 0.5,
         "flushed to the disk, one system call per 16-byte write"},
        {12, "/x; 3 kB test files, y", "nfs on /x", 12.5, "through the page cache"},
    };
    for (const auto& c : cases) {
        const std::string line =
            RunsFileLine(c.run, "2026-12-16T14:03:12.345+01:00", c.folder, c.fileSystem, c.size, c.writes);
        ASSERT_TRUE(line.ends_with('\n'));
        const std::optional<RunsFileEntry> entry =
            ParseRunsFileLine(std::string_view(line).substr(0, line.size() - 1));
        ASSERT_TRUE(entry) << line;
        EXPECT_EQ(entry->run, c.run);
        const std::optional<RunsFileRest> rest = SplitRunsFileRest(entry->rest, c.folder);
        ASSERT_TRUE(rest) << line;
        EXPECT_EQ(rest->fileSystem, c.fileSystem) << line;
        EXPECT_EQ(rest->writes, c.writes) << line;
    }
    EXPECT_EQ(RunsFileLine(2, "T", "/var/tmp", "ext4", 2000, "through the page cache"),
              "run 2 T in /var/tmp: ext4; 2000 kB test files, through the page cache\n");
    for (std::string_view notARun :
         {"", "run", "run x T in /a: b", "run 2", "run 2 T", "walk 2 T in /a: b", "run +2 T in /a: b"})
        EXPECT_FALSE(ParseRunsFileLine(notARun)) << notARun;
}

}  // namespace
}  // namespace zarvel
