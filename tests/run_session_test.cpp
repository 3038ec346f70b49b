#include "engine/run/run_session.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <set>
#include <thread>

#include "engine/files/file_system.h"
#include "engine/files/folder_lock.h"
#include "engine/files/test_files.h"
#include "fake_run_window.h"
#include "planted_files.h"
#include "report/sample_log.h"
#include "temp_dir.h"
#include "write_calls.h"

namespace zarvel {
namespace {

namespace fs = std::filesystem;

std::string SystemError(int code) { return std::strerror(code) + (" (error " + std::to_string(code) + ")"); }

class RunTest : public ::testing::Test {
protected:
    RunTest() : run(window, dir.path()) { window.run = &run; }

    void StopAt(long long cycle, int pump) {
        window.script = [this, cycle, pump](PumpPoint at) {
            if (at.cycle == cycle && at.pump == pump) run.StopAndStore();
        };
    }
    void Start() {
        window.pumps.clear();
        run.StartRun();
    }

    TempDir dir;
    FakeRunWindow window;
    WindowRun run;
};

TEST(PlanRun, WorksOutTheRowsAndWritesOnce) {
    struct Case {
        const char* size;
        const char* width;
        int rows;
        std::int32_t writes;
    };
    const Case cases[] = {
        {"2000", "300", 301, 128000},
        {"1", "0", 1, 64},
        {"0", "abc", 1, 0},
        {"1", "2.5", 4, 64},
        {"1", "-0.4", 1, 64},
        {"1", "32766.4", 32767, 64},
        {"0.0234375", "1", 2, 2},
        {"-1", "1", 2, -64},
        {"33554431.99", "1", 2, 2147483647},
        {"-33554432", "1", 2, -2147483647 - 1},
    };
    for (const Case& c : cases) {
        auto planned = PlanRun(c.size, c.width);
        ASSERT_TRUE(std::holds_alternative<RunPlan>(planned)) << c.size << " / " << c.width;
        const RunPlan& plan = std::get<RunPlan>(planned);
        EXPECT_EQ(plan.rows.Value(), c.rows) << c.width;
        EXPECT_EQ(plan.writeCount, c.writes) << c.size;
    }
}

TEST(PlanRun, NamesTheSettingOutOfRangeAndBothOfItsBounds) {
    struct Case {
        const char* size;
        const char* width;
        Setting setting;
        const char* message;
    };
    const std::string width = "\" cannot be \"%\": it takes a number of samples from 0 to 32766.";
    const std::string size =
        "\" cannot be \"%\": it takes a number of kilobytes from -33554432 to 33554431 (0 or less writes "
        "empty files).";
    const Case cases[] = {
        {"1", "40000", Setting::Width, "40000"},
        {"1", "32766.5", Setting::Width, "32766.5"},
        {"1", "-1", Setting::Width, "-1"},
        {"1", "-0.5", Setting::Width, "-0.5"},
        {"40000000", "300", Setting::Size, "40000000"},
        {"-33554433", "300", Setting::Size, "-33554433"},
        {"1e400", "300", Setting::Size, "1e400"},
        {"1e400", "40000", Setting::Width, "40000"},
    };
    for (const Case& c : cases) {
        auto planned = PlanRun(c.size, c.width);
        ASSERT_TRUE(std::holds_alternative<SettingRefusal>(planned)) << c.size << " / " << c.width;
        const SettingRefusal& refusal = std::get<SettingRefusal>(planned);
        EXPECT_EQ(refusal.setting, c.setting);
        std::string expected = c.setting == Setting::Width ? width : size;
        expected.replace(expected.find('%'), 1, c.message);
        EXPECT_EQ(refusal.Message("Label"), "\"Label" + expected);
    }
}

struct StopCase {
    int pump;
    bool deleteTicked;
};

class StopAtEachPump : public RunTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopAtEachPump, TheRunEndsWithItsCycleAndTheCopyHoldsWhatTheChartShows) {
    const StopCase c = GetParam();
    window.deleteTicked = c.deleteTicked;
    window.comment = "typed";
    bool lockedDuringRun = false;
    std::string footnoteAtPress;
    window.script = [&](PumpPoint at) {
        if (at.cycle == 2) lockedDuringRun = !window.inputsEnabled;
        if (at.cycle == 3 && at.pump == c.pump) {
            run.StopAndStore();
            footnoteAtPress = window.rows.Footnote();
            EXPECT_TRUE(window.inputsEnabled);   // unlocked at once
            EXPECT_TRUE(window.copies.empty());  // the copy waits for the end of the run
        }
    };
    Start();

    EXPECT_TRUE(lockedDuringRun);
    EXPECT_EQ(window.Cycles(), 3);
    EXPECT_EQ(window.pumps.size(), 12u);  // four pumps in each cycle
    EXPECT_FALSE(run.Running());
    EXPECT_FALSE(run.InProgress());
    EXPECT_TRUE(window.inputsEnabled);
    EXPECT_TRUE(window.errors.empty());
    EXPECT_EQ(footnoteAtPress, "typed");
    EXPECT_EQ(window.Samples().size(), 3u);
    ASSERT_EQ(window.copies.size(), 1u);
    EXPECT_EQ(window.copies.front(), "typed\n" + ClipboardText(window.rows));
    EXPECT_EQ(run.Figures().Count(), 3);

    std::set<std::string> files =
        c.deleteTicked ? std::set<std::string>{} : std::set<std::string>{"tmp1.raw", "tmp2.raw", "tmp3.raw"};
    EXPECT_EQ(Names(dir.path()), files);
    for (const auto& name : files) EXPECT_EQ(fs::file_size(dir / name), 1024u) << name;
}

INSTANTIATE_TEST_SUITE_P(Pumps, StopAtEachPump,
                         ::testing::Values(StopCase{1, true}, StopCase{2, true}, StopCase{3, true},
                                           StopCase{4, true}, StopCase{1, false}, StopCase{4, false}),
                         [](const auto& info) {
                             return "Pump" + std::to_string(info.param.pump) +
                                    (info.param.deleteTicked ? "Delete" : "Keep");
                         });

TEST_F(RunTest, TheTimedIntervalHoldsNothingOfTheWindow) {
    window.script = [this](PumpPoint at) {
        if (at.cycle == 2) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (at.cycle == 3 && at.pump == 1) run.StopAndStore();
    };
    Start();
    std::vector<double> samples = window.Samples();
    ASSERT_EQ(samples.size(), 3u);
    for (double sample : samples) EXPECT_LT(sample, 0.09);
}

TEST_F(RunTest, StopStoreWhileIdleCopiesAtOnce) {
    window.comment = "idle copy";
    run.StopAndStore();
    EXPECT_EQ(window.rows.Footnote(), "idle copy");
    ASSERT_EQ(window.copies.size(), 1u);
    EXPECT_EQ(window.copies.front(), "idle copy\n" + ClipboardText(window.rows));
    EXPECT_TRUE(window.inputsEnabled);
    EXPECT_TRUE(Names(dir.path()).empty());
    EXPECT_FALSE(run.HasRun());
}

TEST_F(RunTest, ASecondStartDuringARunIsIgnored) {
    window.script = [this](PumpPoint at) {
        if (at.cycle == 1 && at.pump == 2) run.StartRun();
        if (at.cycle == 2 && at.pump == 1) run.StopAndStore();
        if (at.cycle == 2 && at.pump == 3) run.StartRun();  // stopping, but still inside the run
    };
    Start();
    ASSERT_EQ(window.pumps.size(), 8u);
    for (std::size_t i = 0; i < window.pumps.size(); ++i) {
        EXPECT_EQ(window.pumps[i].cycle, static_cast<long long>(i / 4 + 1));
        EXPECT_EQ(window.pumps[i].pump, static_cast<int>(i % 4 + 1));
    }
    EXPECT_EQ(window.Samples().size(), 2u);
}

TEST_F(RunTest, ANewStartBeginsAgainAtFileOneAndNewFigures) {
    window.deleteTicked = false;
    StopAt(3, 4);
    Start();
    EXPECT_EQ(run.Figures().Count(), 3);
    StopAt(1, 4);
    Start();
    EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"tmp1.raw", "tmp2.raw", "tmp3.raw"}));
    EXPECT_EQ(run.Figures().Count(), 1);
    EXPECT_EQ(window.rows.StampAt(301).run, 2);
    EXPECT_EQ(window.rows.StampAt(301).number, 1);
    EXPECT_EQ(window.rows.StampAt(300).run, 1);
    EXPECT_EQ(window.rows.StampAt(300).number, 3);
}

TEST_F(RunTest, TheSameWidthKeepsTheChartAndAnotherLaysItOutAfresh) {
    StopAt(3, 4);
    Start();
    ASSERT_EQ(window.Samples().size(), 3u);
    double last = window.rows.ValueAt(301);

    StopAt(2, 4);
    Start();  // 300 again: the old samples move on to the left
    EXPECT_EQ(window.Samples().size(), 5u);
    EXPECT_EQ(window.rows.ValueAt(299), last);

    window.width = "100";
    StopAt(2, 4);
    Start();
    ASSERT_EQ(window.rows.RowCount(), 101);
    EXPECT_EQ(window.rows.LabelTextAt(101), "100");
    EXPECT_EQ(window.Samples().size(), 2u);
    EXPECT_EQ(window.rows.LaidWidth(), 100.0);

    StopAt(1, 4);
    Start();  // 100 again is kept too
    EXPECT_EQ(window.Samples().size(), 3u);

    window.width = "300";
    StopAt(1, 4);
    Start();  // and back to 300: every row labelled, no stale values
    ASSERT_EQ(window.rows.RowCount(), 301);
    for (int row = 1; row <= 301; ++row) ASSERT_EQ(window.rows.LabelTextAt(row), std::to_string(row - 1));
    EXPECT_EQ(window.Samples().size(), 1u);
}

TEST_F(RunTest, WidthZeroAndSizeZero) {
    window.width = "abc";  // no number: width 0
    window.size = "0";
    window.deleteTicked = false;
    StopAt(3, 4);
    Start();
    ASSERT_EQ(window.rows.RowCount(), 1);
    EXPECT_EQ(window.rows.LabelTextAt(1), "0");
    EXPECT_EQ(window.Samples().size(), 1u);
    for (const char* name : {"tmp1.raw", "tmp2.raw", "tmp3.raw"}) EXPECT_EQ(fs::file_size(dir / name), 0u);
}

TEST_F(RunTest, ASettingOutOfRangeStopsStartBeforeAnythingChanges) {
    StopAt(2, 4);
    Start();
    std::vector<double> before = window.Samples();
    window.width = "40000";
    window.deleteTicked = false;
    Start();
    ASSERT_EQ(window.errors.size(), 1u);
    EXPECT_EQ(window.errors.front(),
              "\"Width\" cannot be \"40000\": it takes a number of samples from 0 to 32766.");
    EXPECT_TRUE(window.pumps.empty());
    EXPECT_TRUE(Names(dir.path()).empty());
    EXPECT_EQ(window.rows.RowCount(), 301);
    EXPECT_EQ(window.Samples(), before);
    EXPECT_TRUE(window.inputsEnabled);
    EXPECT_EQ(run.Figures().Count(), 2);  // the last run's figures stay
}

// A file-size limit, so that a write fails as on a full disk: with SIGXFSZ
// ignored the system refuses the write with EFBIG instead of ending us.

TEST_F(RunTest, AFailedWriteEndsTheRunNotTheWindow) {
    window.size = "2000";  // 2 MB files past a 1 MiB limit
    {
        FileSizeLimit limit(1024 * 1024);
        Start();
    }
    ASSERT_EQ(window.errors.size(), 1u);
    EXPECT_EQ(window.errors.front(), "Could not write the test file " + (dir / "tmp1.raw").string() + ": " +
                                         SystemError(EFBIG) + ".");
    EXPECT_EQ(window.Cycles(), 0);
    EXPECT_FALSE(run.Running());
    EXPECT_FALSE(run.InProgress());
    EXPECT_TRUE(window.inputsEnabled);
    EXPECT_TRUE(Names(dir.path()).empty());  // the partial file of the failed cycle is removed

    // The window goes on: the next run works.
    window.errors.clear();
    window.size = "1";
    StopAt(1, 4);
    Start();
    EXPECT_TRUE(window.errors.empty());
    EXPECT_EQ(window.Samples().size(), 1u);
}

TEST_F(RunTest, AFailedWriteMidRunKeepsTheSamplesAndWithTheBoxClearTheFiles) {
    window.deleteTicked = false;
    std::unique_ptr<FileSizeLimit> limit;
    window.script = [&](PumpPoint at) {
        if (at.cycle == 2 && at.pump == 4) limit = std::make_unique<FileSizeLimit>(512);
    };
    Start();
    limit.reset();
    ASSERT_EQ(window.errors.size(), 1u);
    EXPECT_EQ(window.errors.front(), "Could not write the test file " + (dir / "tmp3.raw").string() + ": " +
                                         SystemError(EFBIG) + ".");
    EXPECT_EQ(window.Cycles(), 2);
    EXPECT_EQ(window.Samples().size(), 2u);
    EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"tmp1.raw", "tmp2.raw", "tmp3.raw"}));
}

TEST_F(RunTest, AFileTheRunCouldNotOpenIsNotDeleted) {
    fs::path mine = dir / "notes.txt";
    std::ofstream(mine) << "the user's own";
    fs::create_symlink(mine, dir / "tmp2.raw");
    Start();
    ASSERT_EQ(window.errors.size(), 1u);
    EXPECT_EQ(window.errors.front(), "Could not use the test file " + (dir / "tmp2.raw").string() +
                                         ": it is a link; it was left as it is.");
    EXPECT_EQ(window.Cycles(), 1);
    EXPECT_TRUE(fs::is_symlink(dir / "tmp2.raw"));
    EXPECT_EQ(ReadFile(mine), "the user's own");
    EXPECT_EQ(window.Samples().size(), 1u);
}

TEST_F(RunTest, AFileThatCannotBeDeletedMidRunEndsTheRun) {
    window.script = [this](PumpPoint at) {
        if (at.cycle == 2 && at.pump == 3) fs::remove(dir / "tmp2.raw");  // gone before the run deletes it
    };
    Start();
    ASSERT_EQ(window.errors.size(), 1u);
    EXPECT_EQ(window.errors.front(), "Could not delete the test file " + (dir / "tmp2.raw").string() + ": " +
                                         SystemError(ENOENT) + ".");
    EXPECT_EQ(window.Cycles(), 2);
    EXPECT_EQ(window.Samples().size(), 2u);
    EXPECT_TRUE(window.inputsEnabled);
    EXPECT_FALSE(run.InProgress());
}

TEST_F(RunTest, AFolderThatIsAFileIsReportedWithThePath) {
    std::ofstream(dir / "plain") << "a regular file, not a folder";
    run.SetFolder(dir / "plain");
    Start();
    ASSERT_EQ(window.errors.size(), 1u);
    EXPECT_NE(window.errors.front().find((dir / "plain").string()), std::string::npos)
        << window.errors.front();
    EXPECT_NE(window.errors.front().find(std::strerror(ENOTDIR)), std::string::npos) << window.errors.front();
    EXPECT_TRUE(window.pumps.empty());
    EXPECT_FALSE(run.Running());
    EXPECT_EQ(ReadFile(dir / "plain"), "a regular file, not a folder");
}

// The folder a run holds would be whatever a link says at each look: Start
// refuses one, and writes nothing where it leads.
TEST_F(RunTest, AFolderThatIsALinkIsRefusedAtStart) {
    TempDir real;
    fs::create_symlink(real.path(), dir / "link");
    run.SetFolder(dir / "link");
    window.deleteTicked = false;
    Start();
    EXPECT_EQ(window.errors,
              std::vector<std::string>{"Could not use the test folder " + (dir / "link").string() +
                                       ": it is a link; it was left as it is."});
    EXPECT_TRUE(window.pumps.empty());
    EXPECT_TRUE(fs::is_empty(real.path()));
    EXPECT_TRUE(window.inputsEnabled);
    EXPECT_EQ(run.Unload(), std::nullopt);
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
}

TEST_F(RunTest, AFolderThatGoesAwayMidRunEndsItAndTheChartAndLogKeepTheSamples) {
    TempDir stick;
    const fs::path folder = stick / "usb";
    fs::create_directory(folder);
    run.SetFolder(folder);
    TempDir logDir;
    SampleLog log;
    ASSERT_FALSE(log.Open(logDir / "samples.csv"));
    run.SetLog(&log);
    window.script = [&](PumpPoint at) {
        if (at.cycle == 2 && at.pump == 4) fs::remove_all(folder);  // the stick is pulled out
    };
    Start();
    ASSERT_EQ(window.errors.size(), 1u);
    EXPECT_EQ(window.errors.front(),
              "The test folder " + folder.string() + " was removed during the run; the run has ended.");
    EXPECT_EQ(window.Samples().size(), 2u);
    EXPECT_EQ(window.Cycles(), 2);  // no third file was tried
    EXPECT_FALSE(run.InProgress());
    std::ifstream in(logDir / "samples.csv");
    int lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    EXPECT_EQ(lines, 3);                    // the header and both samples, written when the run ended
    EXPECT_EQ(run.Unload(), std::nullopt);  // a folder that is gone is no reason to fail the close
}

TEST_F(RunTest, TheUntimedFileBeforeTheFirstCycleLeavesNoTrace) {
    window.deleteTicked = false;
    StopAt(2, 4);
    Start();
    EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"tmp1.raw", "tmp2.raw"}));

    // Where someone has put a link under its name, the link is left as it is
    // and the run goes on; the close leaves it too, and what it names.
    fs::path mine = dir / "notes.txt";
    std::ofstream(mine) << "the user's own";
    fs::create_symlink(mine, (dir.path() / kWarmUpFileName));
    StopAt(1, 4);
    Start();
    EXPECT_TRUE(window.errors.empty());
    EXPECT_TRUE(fs::is_symlink((dir.path() / kWarmUpFileName)));
    EXPECT_EQ(ReadFile(mine), "the user's own");
    EXPECT_EQ(run.Unload(), std::nullopt);
    EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"notes.txt", std::string(kWarmUpFileName)}));
    EXPECT_TRUE(fs::is_symlink((dir.path() / kWarmUpFileName)));
    EXPECT_EQ(ReadFile(mine), "the user's own");
}

// What happens to the names in a folder, in order: "+name" created, "=name"
// closed after writing, "-name" removed; the lock file left out.
class FolderEvents {
public:
    explicit FolderEvents(const fs::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(fd_, 0);
        EXPECT_GE(::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_CLOSE_WRITE | IN_DELETE), 0);
    }
    ~FolderEvents() { ::close(fd_); }

    std::vector<std::string> Read() {
        std::vector<std::string> events;
        alignas(inotify_event) char buffer[64 * 1024];
        for (ssize_t got; (got = ::read(fd_, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                at += sizeof(inotify_event) + event->len;
                const std::string name = event->len ? event->name : "";
                if (name == ".zarvel.lock") continue;
                const char kind = event->mask & IN_CREATE ? '+' : event->mask & IN_CLOSE_WRITE ? '=' : '-';
                events.push_back(kind + name);
            }
        }
        return events;
    }

private:
    int fd_;
};

TEST_F(RunTest, UntimedFilesComeBeforeTheFirstCycleUntilTheSystemIsSteady) {
    const std::string warm = std::string(kWarmUpFileName);
    for (const char* size : {"1", "2000"}) {
        window.size = size;
        FolderEvents events(dir.path());
        StopAt(1, 4);
        Start();
        EXPECT_TRUE(window.errors.empty());

        // Each untimed file is written and removed before the next, all of
        // them before test file 1; at least two, to compare, and at most eight.
        std::vector<std::string> seen = events.Read();
        std::size_t untimed = 0;
        while (3 * untimed + 3 <= seen.size() && seen[3 * untimed] == "+" + warm) {
            EXPECT_EQ(seen[3 * untimed + 1], "=" + warm) << size;
            EXPECT_EQ(seen[3 * untimed + 2], "-" + warm) << size;
            ++untimed;
        }
        EXPECT_GE(untimed, 2u) << size;
        EXPECT_LE(untimed, 8u) << size;
        EXPECT_EQ(std::vector<std::string>(seen.begin() + 3 * untimed, seen.end()),
                  (std::vector<std::string>{"+tmp1.raw", "=tmp1.raw", "-tmp1.raw"}))
            << size;
    }
}

TEST_F(RunTest, NoUntimedFileIsWrittenPastItsBound) {
    window.size = "65537";  // 1 KiB more than CycleLoop::kMaxWarmUpBytes
    FolderEvents events(dir.path());
    StopAt(1, 4);
    Start();
    EXPECT_TRUE(window.errors.empty());
    EXPECT_EQ(events.Read(), (std::vector<std::string>{"+tmp1.raw", "=tmp1.raw", "-tmp1.raw"}));
}

TEST_F(RunTest, AFolderAnotherZarvelIsTestingIsLeftAlone) {
    window.deleteTicked = false;
    std::ofstream(dir / "tmp1.raw") << "the other one's";
    FolderLock other;
    ASSERT_FALSE(other.Take(dir.path()));
    Start();
    ASSERT_EQ(window.errors.size(), 1u);
    EXPECT_EQ(window.errors.front(), "Another Zarvel is testing the folder " + dir.path().string() +
                                         ". Start again when it has stopped.");
    EXPECT_TRUE(window.pumps.empty());
    EXPECT_EQ(window.Samples().size(), 0u);

    EXPECT_EQ(run.Unload(), std::nullopt);  // the close leaves the other's files alone...
    EXPECT_EQ(ReadFile(dir / "tmp1.raw"), "the other one's");
    other.Release();
    EXPECT_EQ(run.Unload(), std::nullopt);  // ...and removes them once it has gone
    EXPECT_TRUE(Names(dir.path()).empty());
    EXPECT_FALSE(fs::exists(dir / ".zarvel.lock"));
}

TEST_F(RunTest, TheLockIsHeldWhileTheRunGoesAndOnlyThen) {
    bool lockedDuringRun = false;
    window.script = [&](PumpPoint at) {
        if (at.cycle == 2 && at.pump == 2) {
            FolderLock probe;
            std::optional<LockError> lockError = probe.Take(dir.path());
            lockedDuringRun = lockError && lockError->inUse;
            run.StopAndStore();
        }
    };
    Start();
    EXPECT_TRUE(lockedDuringRun);
    FolderLock after;
    EXPECT_FALSE(after.Take(dir.path()));
}

TEST_F(RunTest, EveryFolderUsedIsCleanedAtTheClose) {
    TempDir other;
    window.deleteTicked = false;
    StopAt(2, 4);
    Start();
    run.SetFolder(other.path());
    StopAt(1, 4);
    Start();
    EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"tmp1.raw", "tmp2.raw"}));
    EXPECT_EQ(Names(other.path()), std::set<std::string>{"tmp1.raw"});
    EXPECT_EQ(run.Folders()[window.rows.StampAt(301).folder], other.path());
    EXPECT_EQ(run.Folders()[window.rows.StampAt(300).folder], dir.path());
    EXPECT_EQ(run.Unload(), std::nullopt);
    EXPECT_TRUE(Names(dir.path()).empty());
    EXPECT_TRUE(Names(other.path()).empty());
}

TEST_F(RunTest, EverySampleGoesToTheLog) {
    TempDir logDir;
    SampleLog log;
    ASSERT_FALSE(log.Open(logDir / "samples.csv"));
    run.SetLog(&log);
    run.SetSync(true);
    StopAt(3, 2);
    Start();
    StopAt(2, 4);
    Start();
    std::ifstream in(logDir / "samples.csv");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 6u);
    // Beside the log, a line a run: what it tested, with the folder's file system.
    std::ifstream runsIn(logDir / "samples.csv.runs.txt");
    std::vector<std::string> runs;
    for (std::string line; std::getline(runsIn, line);) runs.push_back(line);
    ASSERT_EQ(runs.size(), 2u);
    const FileSystemLookup lookup = FindFileSystem(dir.path());
    ASSERT_TRUE(lookup.fileSystem) << lookup.error;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        EXPECT_TRUE(runs[i].starts_with("run " + std::to_string(i + 1) + " ")) << runs[i];
        EXPECT_NE(runs[i].find(" in " + dir.path().string() + ": " + lookup.fileSystem->FullText() +
                               "; 1 kB test files, each flushed to the disk"),
                  std::string::npos)
            << runs[i];
    }
    EXPECT_EQ(lines[0] + "\n", kCsvHeader);
    // Appended, not "," + string: GCC 12 warns of a false overlap there (-Wrestrict).
    std::string folderAndSync = ",";
    folderAndSync += dir.path().string();
    folderAndSync += ",yes,";
    for (std::size_t i = 1; i < lines.size(); ++i) {
        EXPECT_NE(lines[i].find(folderAndSync), std::string::npos) << lines[i];
        EXPECT_NE(
            lines[i].find(i <= 3 ? ",1," + std::to_string(i) + "," : ",2," + std::to_string(i - 3) + ","),
            std::string::npos)
            << lines[i];
    }
}

// The unbuffered choice is the run's: the runs file says it, the cycles write
// through a channel that hands each write over at once (the 64 writes of
// file 2, between the last pump of cycle 1 and the first of cycle 2, are 64
// calls; buffered, one), and it holds still during a run.
TEST_F(RunTest, TheUnbufferedChoiceGoesToTheRunsFileAndTheChannel) {
    if (kWriteCallsNotOurs) GTEST_SKIP() << kWriteCallsNotOurs;
    if (!WriteCallsSoFar()) GTEST_SKIP() << "this kernel counts no write calls (/proc/self/io)";
    TempDir logDir;
    SampleLog log;
    ASSERT_FALSE(log.Open(logDir / "samples.csv"));
    run.SetLog(&log);
    long long before = 0;
    long long fileCalls = 0;
    window.script = [&](PumpPoint at) {
        if (at.cycle == 1 && at.pump == 4) before = *WriteCallsSoFar();
        if (at.cycle == 2 && at.pump == 1) {
            fileCalls = *WriteCallsSoFar() - before;
            run.SetUnbuffered(!run.Unbuffered());  // ignored during the run
            run.StopAndStore();
        }
    };
    for (bool unbuffered : {true, false}) {
        SCOPED_TRACE(unbuffered ? "unbuffered" : "buffered");
        run.SetUnbuffered(unbuffered);
        EXPECT_EQ(run.Unbuffered(), unbuffered);
        Start();
        EXPECT_EQ(fileCalls, unbuffered ? 64 : 1);
        EXPECT_EQ(run.Unbuffered(), unbuffered);
    }

    std::ifstream runsIn(logDir / "samples.csv.runs.txt");
    std::vector<std::string> runs;
    for (std::string line; std::getline(runsIn, line);) runs.push_back(line);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_TRUE(
        runs[0].ends_with("; 1 kB test files, through the page cache, one system call per 16-byte write"))
        << runs[0];
    EXPECT_TRUE(runs[1].ends_with("; 1 kB test files, through the page cache")) << runs[1];
}

// The log refuses its lines at Stop/Store during a run: the run still ends
// with its cycle and copies the chart, and says once what the log lost; the
// close, which tries again, says it too instead of dropping it.
TEST_F(RunTest, ALogThatFailsAtStopStoreOrAtTheCloseIsReported) {
    TempDir logDir;
    SampleLog log;
    ASSERT_FALSE(log.Open(logDir / "samples.csv"));
    const auto headerBytes = static_cast<rlim_t>(fs::file_size(logDir / "samples.csv"));
    run.SetLog(&log);
    std::optional<FileSizeLimit> limit;
    window.script = [&](PumpPoint at) {
        if (at.cycle == 2 && at.pump == 1) limit.emplace(headerBytes);  // no line fits any more
        if (at.cycle == 2 && at.pump == 2) run.StopAndStore();
    };
    Start();
    EXPECT_EQ(window.Cycles(), 2);
    EXPECT_EQ(window.copies.size(), 1u);
    ASSERT_EQ(window.errors.size(), 1u);
    const std::string lost = "Could not write the log " + (logDir / "samples.csv").string() + ": " +
                             SystemError(EFBIG) + ". 2 samples did not reach it.";
    EXPECT_EQ(window.errors.front(), lost);
    EXPECT_EQ(run.Unload(), lost);
    limit.reset();
}

// The session on its own, as a front end without a window drives it: a
// recorder that fails at its n-th call of one kind, and an observer that stops.
class ScriptedRecorder : public SampleRecorder {
public:
    std::string failing;  // "note", "record", "flush" or "close"
    int failAt = 1;
    std::vector<std::string> calls;

    std::optional<RunError> NoteRun(const RunNote&) override { return Call("note"); }
    std::optional<RunError> Record(const StampedSample&, const fs::path&) override { return Call("record"); }
    std::optional<RunError> FlushRecords() override { return Call("flush"); }
    std::optional<RunError> CloseRecords() override { return Call("close"); }

private:
    std::optional<RunError> Call(const std::string& call) {
        calls.push_back(call);
        const auto made = std::count(calls.begin(), calls.end(), call);
        if (call == failing && made == failAt)
            return RunError{RunErrorKind::Log, "/log.csv", ENOSPC, call + " failed"};
        return std::nullopt;
    }
};

class StopAtCycle : public RunObserver {
public:
    RunSession* session = nullptr;
    long long stopAt = 3;
    EndReason why = EndReason::Count;
    std::vector<double> medians;
    bool DeleteTicked() const override { return true; }
    void PumpEvents(PumpPoint at) override {
        if (at.cycle >= stopAt && at.pump == 4) session->Stop(why);
    }
    std::optional<RunError> Show(const JudgedSample& judged) override {
        medians.push_back(judged.reference);
        return std::nullopt;
    }
};

TEST(RunSession, EndsWithTheReasonItWasStoppedForOrTheRecordersErrorByKind) {
    struct Case {
        const char* failing;
        int failAt;
        RecorderAtFinish atFinish;
        EndReason ended;
        long long cycles;
    };
    const Case cases[] = {
        {"", 1, RecorderAtFinish::Close, EndReason::Count, 3},
        {"record", 2, RecorderAtFinish::Flush, EndReason::Error, 2},
        {"flush", 1, RecorderAtFinish::Flush, EndReason::Error, 3},
        {"close", 1, RecorderAtFinish::Close, EndReason::Error, 3},
    };
    for (const Case& c : cases) {
        TempDir dir;
        ScriptedRecorder recorder;
        recorder.failing = c.failing;
        recorder.failAt = c.failAt;
        RunSession session(dir.path());
        session.SetRecorder(&recorder);
        StopAtCycle observer;
        observer.session = &session;
        ASSERT_EQ(session.Open({"1", "--size"}), std::nullopt) << c.failing;
        EXPECT_TRUE(session.Opened());
        session.WarmUp();
        std::optional<RunError> cycleError = session.RunCycles(observer);
        const RunOutcome outcome = session.Finish(std::move(cycleError), c.atFinish);
        EXPECT_FALSE(session.Opened());
        EXPECT_EQ(outcome.ended, c.ended) << c.failing;
        EXPECT_EQ(session.Tally().Histogram().Count(), c.cycles) << c.failing;
        if (c.ended == EndReason::Error) {
            ASSERT_TRUE(outcome.error) << c.failing;
            EXPECT_EQ(outcome.error->kind, RunErrorKind::Log);
            EXPECT_EQ(outcome.error->errorNumber, ENOSPC);
            EXPECT_EQ(outcome.error->message, std::string(c.failing) + " failed");
        } else {
            EXPECT_FALSE(outcome.error);
        }
        // The samples shown were judged first, each against the median with it counted.
        EXPECT_EQ(observer.medians.size(),
                  static_cast<std::size_t>(c.cycles) -
                      (c.ended == EndReason::Error && std::string(c.failing) == "record" ? 1 : 0));
        EXPECT_EQ(recorder.calls.front(), "note");
        EXPECT_EQ(session.CleanUp().left, 0);
    }
}

TEST(RunSession, RefusesItsSettingAndItsFolderByKindAndGoesOnAfterAStop) {
    TempDir dir;
    RunSession session(dir.path());
    std::optional<RunError> refused = session.Open({"99999999999", "--size"});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind, RunErrorKind::Setting);
    EXPECT_TRUE(refused->message.starts_with("\"--size\" cannot be \"99999999999\""));
    EXPECT_FALSE(session.Opened());
    EXPECT_EQ(session.RunNumber(), 0);

    RunSession nowhere(dir / "missing");
    std::optional<RunError> missing = nowhere.Open({"1", "--size"});
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->kind, RunErrorKind::Folder);
    EXPECT_EQ(missing->errorNumber, ENOENT);

    // Two stretches of cycles in one run: the second goes on with the next file.
    ASSERT_EQ(session.Open({"1", "--size"}), std::nullopt);
    StopAtCycle observer;
    observer.session = &session;
    observer.stopAt = 2;
    ASSERT_EQ(session.RunCycles(observer), std::nullopt);
    observer.stopAt = 5;
    ASSERT_EQ(session.RunCycles(observer), std::nullopt);
    EXPECT_EQ(session.Tally().Histogram().Count(), 5);
    EXPECT_EQ(session.Finish(std::nullopt).ended, EndReason::Count);
    EXPECT_EQ(session.RunNumber(), 1);
}

// The unbuffered choice reaches the warm-up and every cycle of every stretch,
// a 1 kB file 64 calls to the system instead of one, and holds still while
// the run is open.
TEST(RunSession, WritesUnbufferedAsSetBeforeTheOpen) {
    if (kWriteCallsNotOurs) GTEST_SKIP() << kWriteCallsNotOurs;
    if (!WriteCallsSoFar()) GTEST_SKIP() << "this kernel counts no write calls (/proc/self/io)";
    TempDir dir;
    RunSession session(dir.path());
    for (bool unbuffered : {true, false, true}) {
        SCOPED_TRACE(unbuffered ? "unbuffered" : "buffered");
        const long long perFile = unbuffered ? 64 : 1;
        session.SetUnbuffered(unbuffered);
        ASSERT_EQ(session.Open({"1", "--size"}), std::nullopt);
        session.SetUnbuffered(!unbuffered);
        EXPECT_EQ(session.Unbuffered(), unbuffered);
        long long before = *WriteCallsSoFar();
        session.WarmUp();
        const long long warmUpCalls = *WriteCallsSoFar() - before;
        EXPECT_EQ(warmUpCalls % perFile, 0) << warmUpCalls;
        EXPECT_GE(warmUpCalls / perFile, 2) << warmUpCalls;
        StopAtCycle observer;
        observer.session = &session;
        for (long long stopAt : {2, 3}) {
            observer.stopAt = stopAt;
            before = *WriteCallsSoFar();
            ASSERT_EQ(session.RunCycles(observer), std::nullopt);
            EXPECT_EQ(*WriteCallsSoFar() - before, (stopAt == 2 ? 2 : 1) * perFile) << stopAt;
        }
        EXPECT_EQ(session.Finish(std::nullopt).ended, EndReason::Count);
    }
    EXPECT_EQ(session.CleanUp().left, 0);
}

}  // namespace
}  // namespace zarvel
