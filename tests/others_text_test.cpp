#include "report/others_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarvel {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

OtherWriters Writers(std::vector<OtherWriter> writers, long long notRead = 0,
                     std::vector<StuckThread> stuck = {}, WritersSource source = WritersSource::Proc) {
    OtherWriters others;
    others.writers = std::move(writers);
    others.notRead = notRead;
    others.stuck = std::move(stuck);
    others.source = source;
    return others;
}

struct TextCase {
    const char* name;
    OtherWriters others;
    std::string text;
};

class OthersTextCases : public testing::TestWithParam<TextCase> {};

TEST_P(OthersTextCases, WritesTheLogsForm) { EXPECT_EQ(OthersText(GetParam().others), GetParam().text); }

// What the text keeps comes back from it: the writers' pid, command, unit,
// bytes to the digits written and share to the percent, the stuck threads'
// names, the count not read and the source.
TEST_P(OthersTextCases, ReadsBackWhatItKeeps) {
    const OtherWriters& others = GetParam().others;
    std::string why;
    const std::optional<OtherWriters> back = ParseOthersText(GetParam().text, &why);
    ASSERT_TRUE(back) << why;
    ASSERT_EQ(back->writers.size(), others.writers.size());
    for (std::size_t i = 0; i < others.writers.size(); ++i) {
        const OtherWriter& was = others.writers[i];
        const OtherWriter& read = back->writers[i];
        EXPECT_EQ(read.pid, was.pid);
        if (was.pid > 0) {
            EXPECT_EQ(read.command, was.command);
            EXPECT_EQ(read.unit, was.unit);
        } else {
            EXPECT_EQ(read.unit, was.unit.empty() ? was.command : was.unit);
        }
        EXPECT_NEAR(static_cast<double>(read.writeBytes), static_cast<double>(was.writeBytes),
                    static_cast<double>(was.writeBytes) * 0.005 + 1);
        EXPECT_NEAR(read.share, was.share, 0.005);
    }
    ASSERT_EQ(back->stuck.size(), others.stuck.size());
    for (std::size_t i = 0; i < others.stuck.size(); ++i) {
        EXPECT_EQ(back->stuck[i].command, others.stuck[i].command);
        EXPECT_EQ(back->stuck[i].wchan, others.stuck[i].wchan);
    }
    EXPECT_EQ(back->notRead, others.notRead);
    EXPECT_EQ(back->source, others.source);
    EXPECT_EQ(OthersText(*back), GetParam().text);  // and writes the same text again
}

INSTANTIATE_TEST_SUITE_P(
    Others, OthersTextCases,
    testing::Values(
        TextCase{
            "TwoProcesses",
            Writers({{4242, "nightly-backup", "", 480 * kMiB, 0.931}, {977, "rsync", "", 20 * kMiB, 0.039}}),
            "nightly-backup[4242] 480 MiB 93 %; rsync[977] 20 MiB 4 %"},
        TextCase{"NoneSeen", Writers({}), "no other writer seen"},
        TextCase{"WithItsUnit", Writers({{4242, "nightly-backup", "backup.service", 3 * kMiB / 2, 1.0}}),
                 "nightly-backup[4242] (backup.service) 1.5 MiB 100 %"},
        TextCase{"ACgroupByItsUnit",
                 Writers({{0, "", "backup.service", 480 * kMiB, 0.9}}, 0, {}, WritersSource::Cgroup),
                 "backup.service 480 MiB 90 %"},
        TextCase{"ACgroupWithoutUnitByItsName",
                 Writers({{0, "machine.slice", "", 2048, 0.5}}, 0, {}, WritersSource::Cgroup),
                 "machine.slice 2 KiB 50 %"},
        TextCase{"ASmallShare", Writers({{12, "journald", "", 900, 0.004}}), "journald[12] 900 B 0.4 %"},
        TextCase{"OthersNotRead", Writers({}, 3),
                 "no other writer seen; 3 processes of other users not read; "
                 "run as root to name them"},
        TextCase{"OneNotRead", Writers({{977, "rsync", "", 20 * kMiB, 1.0}}, 1),
                 "rsync[977] 20 MiB 100 %; 1 process of another user not read; run as root to name it"},
        TextCase{
            "Stuck",
            Writers({}, 0,
                    {{312, "jbd2/vda1-8", "jbd2_journal_commit_transaction"},
                     {88, "kworker/u16:2", "wb_wait_for_completion"}}),
            "no other writer seen; stuck: jbd2/vda1-8 in jbd2_journal_commit_transaction, kworker/u16:2 in "
            "wb_wait_for_completion"},
        TextCase{"ByTheKernel",
                 Writers({{4242, "dd", "", 7 * kMiB, 0.7}}, 0, {{9, "kworker/u16:2", "io_schedule"}},
                         WritersSource::Kernel),
                 "dd[4242] 7 MiB 70 %; stuck: kworker/u16:2 in io_schedule; counted by the kernel"}),
    [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

// A command is what the process set: it may hold the signs that part the
// text, a line's end, or brackets of its own.
TEST(OthersText, ANameCannotPartTheText) {
    const OtherWriters others =
        Writers({{5, "a; b,c\nd", "", 1024, 0.5}, {6, "x[1]", "", 1024, 0.5}}, 0, {{7, "k, w", "in; here"}});
    const std::string text = OthersText(others);
    EXPECT_EQ(text, "a? b?c?d[5] 1 KiB 50 %; x[1][6] 1 KiB 50 %; stuck: k? w in in? here");
    const std::optional<OtherWriters> back = ParseOthersText(text);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->writers.size(), 2u);
    EXPECT_EQ(back->writers[1].command, "x[1]");
    EXPECT_EQ(back->writers[1].pid, 6);
}

TEST(OthersText, TheReadersSignsAndGroups) {
    EXPECT_EQ(OthersText(Writers({{1, "cp", "", 3 * kMiB / 2, 0.004}}, 1234), {",", "."}),
              "cp[1] 1,5 MiB 0,4 %; 1.234 processes of other users not read; run as root to name them");
}

TEST(OthersText, RefusesWhatItDoesNotWrite) {
    for (const char* bad :
         {"", "rsync[977] 20 MiB", "rsync[977] 20 MB 4 %", "rsync[977] lots MiB 4 %", "20 MiB 4 %",
          "no other writer seen; rsync[977] 20 MiB 4 %", "3 processes of other users not read", "stuck: jbd2",
          "stuck: ", "no other writer seen; nonsense",
          "rsync[977] (unit) 20 MiB 4 %; stuck: a in b; c[1] 1 B 1 %", "rsync (unit) 20 MiB 4 %"}) {
        std::string why;
        EXPECT_FALSE(ParseOthersText(bad, &why)) << bad;
        if (*bad) {
            EXPECT_NE(why.find("is not a writer"), std::string::npos) << bad;
        }
    }
}

}  // namespace
}  // namespace zarvel
