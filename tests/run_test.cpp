#include "measure/run.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "app/main_window.h"
#include "chart/chart_control.h"
#include "clipboard.h"
#include "temp_dir.h"

namespace zarvel {
namespace {

namespace fs = std::filesystem;

std::set<std::string> Names(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
    return names;
}

// Samples on the chart: the rows that are no longer 0, oldest first.
std::vector<double> Samples(const ChartRows& rows) {
    std::vector<double> samples;
    for (int row = 1; row <= rows.RowCount(); ++row) {
        if (rows.ValueAt(row) != 0.0) samples.push_back(rows.ValueAt(row));
    }
    return samples;
}

int SamplesOnClipboard() {
    int count = 0;
    for (const QString& line : ReadClipboard().lines) {
        if (line.section('\t', 1) != "0") ++count;
    }
    return count;
}

// A window in a directory of its own, whose pumps a test scripts: `script`
// runs at every pump before Qt delivers what is pending, and the run is
// stopped anyway after a number of cycles so that no test can hang.
class RunTest : public ::testing::Test {
protected:
    RunTest() : window(std::make_unique<MainWindow>(dir.path())) { Prepare(*window); }

    void Prepare(MainWindow& w) {
        w.SetReporter([this](const QString& message) { errors << message; });
        w.SetPump([this, &w](PumpPoint at) {
            pumps.push_back(at);
            if (script) script(at);
            if (at.cycle > 40 && w.CurrentRun().Running()) {
                ADD_FAILURE() << "the run did not stop";
                w.StopAndStore();
            }
            QCoreApplication::processEvents();
        });
        Edit<QLineEdit>(w, "Size")->setText("1");
    }

    template <typename T>
    static T* Edit(MainWindow& w, const char* name) {
        return w.findChild<T*>(name);
    }
    template <typename T>
    T* Edit(const char* name) {
        return Edit<T>(*window, name);
    }

    void StopAt(long long cycle, int pump) {
        script = [this, cycle, pump](PumpPoint at) {
            if (at.cycle == cycle && at.pump == pump) Edit<QPushButton>("Command2")->click();
        };
    }

    void Start() { Edit<QPushButton>("Command1")->click(); }

    long long Cycles() const { return pumps.empty() ? 0 : pumps.back().cycle; }

    bool Unlocked() {
        return Edit<QWidget>("Size")->isEnabled() && Edit<QWidget>("ChartWidth")->isEnabled() &&
               Edit<QWidget>("Check_Delete")->isEnabled();
    }

    TempDir dir;
    std::unique_ptr<MainWindow> window;
    std::function<void(PumpPoint)> script;
    std::vector<PumpPoint> pumps;
    QStringList errors;
};

struct StopCase {
    int pump;
    bool deleteTicked;
    int samplesOnClipboard;
};

void PrintTo(const StopCase& c, std::ostream* out) {
    *out << "Stop/Store at pump " << c.pump << (c.deleteTicked ? ", delete ticked" : ", delete clear");
}

class StopAtEachPump : public RunTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopAtEachPump, TheRunEndsWithTheCycleItIsIn) {
    const StopCase c = GetParam();
    Edit<QCheckBox>("Check_Delete")->setChecked(c.deleteTicked);
    bool lockedDuringRun = false;
    StopAt(3, c.pump);
    auto stop = script;
    script = [&](PumpPoint at) {
        if (at.cycle == 2) lockedDuringRun = !Edit<QWidget>("Size")->isEnabled();
        stop(at);
    };
    ClearClipboard();
    Start();

    EXPECT_TRUE(lockedDuringRun);
    EXPECT_EQ(Cycles(), 3);
    EXPECT_EQ(pumps.size(), 12u);  // four pumps in each cycle
    EXPECT_FALSE(window->CurrentRun().Running());
    EXPECT_FALSE(window->CurrentRun().Active());
    EXPECT_TRUE(Unlocked());
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();

    // The chart shows all three samples; the copy lacks the third when the
    // press came before the chart was updated.
    EXPECT_EQ(Samples(window->Rows()).size(), 3u);
    EXPECT_GT(window->Rows().ValueAt(301), 0.0);
    EXPECT_EQ(SamplesOnClipboard(), c.samplesOnClipboard);
    EXPECT_EQ(ReadClipboard().lines.size(), 301);

    std::set<std::string> files =
        c.deleteTicked ? std::set<std::string>{} : std::set<std::string>{"tmp1.raw", "tmp2.raw", "tmp3.raw"};
    EXPECT_EQ(Names(dir.path()), files);
    for (const auto& name : files) EXPECT_EQ(fs::file_size(dir / name), 1024u) << name;
}

INSTANTIATE_TEST_SUITE_P(Pumps, StopAtEachPump,
                         ::testing::Values(StopCase{1, true, 2}, StopCase{2, true, 2}, StopCase{3, true, 3},
                                           StopCase{4, true, 3}, StopCase{1, false, 2},
                                           StopCase{4, false, 3}),
                         [](const auto& info) {
                             return "Pump" + std::to_string(info.param.pump) +
                                    (info.param.deleteTicked ? "Delete" : "Keep");
                         });

TEST_F(RunTest, TheTimedIntervalHoldsNothingOfTheWindow) {
    // A slow handler at the first pump, right after the close, is not disk time.
    script = [this](PumpPoint at) {
        if (at.cycle == 2 && at.pump == 1) std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (at.cycle == 3 && at.pump == 1) Edit<QPushButton>("Command2")->click();
    };
    Start();
    std::vector<double> samples = Samples(window->Rows());
    ASSERT_EQ(samples.size(), 3u);
    for (double sample : samples) EXPECT_LT(sample, 0.25);
}

TEST_F(RunTest, StopStoreWhileIdleCopiesTheChartAndLeavesTheSettingsUnlocked) {
    Edit<QLineEdit>("Text1")->setText("idle copy");
    ClearClipboard();
    Edit<QPushButton>("Command2")->click();
    EXPECT_EQ(window->Rows().Footnote(), "idle copy");
    EXPECT_EQ(ReadClipboard().lines.size(), 301);
    EXPECT_TRUE(Unlocked());
    EXPECT_TRUE(Names(dir.path()).empty());
}

TEST_F(RunTest, TheCommentBecomesTheFootnoteOfTheCopy) {
    Edit<QLineEdit>("Text1")->setText("before");
    script = [this](PumpPoint at) {
        if (at.cycle == 2 && at.pump == 2) {
            Edit<QLineEdit>("Text1")->setText("typed during the run");
            Edit<QPushButton>("Command2")->click();
        }
    };
    Start();
    EXPECT_EQ(window->Rows().Footnote(), "typed during the run");
}

TEST_F(RunTest, ASecondStartDuringARunIsIgnored) {
    script = [this](PumpPoint at) {
        if (at.cycle == 1 && at.pump == 2) Start();
        if (at.cycle == 2 && at.pump == 1) Edit<QPushButton>("Command2")->click();
        if (at.cycle == 2 && at.pump == 3) Start();  // stopping, but still inside the run
    };
    Start();
    ASSERT_EQ(pumps.size(), 8u);
    for (std::size_t i = 0; i < pumps.size(); ++i) {
        EXPECT_EQ(pumps[i].cycle, static_cast<long long>(i / 4 + 1));
        EXPECT_EQ(pumps[i].pump, static_cast<int>(i % 4 + 1));
    }
    EXPECT_EQ(Samples(window->Rows()).size(), 2u);
}

TEST_F(RunTest, ANewStartBeginsAgainAtFileOne) {
    Edit<QCheckBox>("Check_Delete")->setChecked(false);
    StopAt(2, 4);
    Start();
    pumps.clear();
    StopAt(1, 4);
    Start();
    EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"tmp1.raw", "tmp2.raw"}));
}

TEST_F(RunTest, TheSameWidthKeepsTheChartAndAnotherLaysItOutAfresh) {
    StopAt(3, 4);
    Start();
    ASSERT_EQ(Samples(window->Rows()).size(), 3u);
    double last = window->Rows().ValueAt(301);

    pumps.clear();
    StopAt(2, 4);
    Start();  // 300 again: the old samples move on to the left
    EXPECT_EQ(Samples(window->Rows()).size(), 5u);
    EXPECT_EQ(window->Rows().ValueAt(299), last);

    Edit<QLineEdit>("ChartWidth")->setText("100");
    pumps.clear();
    StopAt(2, 4);
    Start();
    ASSERT_EQ(window->Rows().RowCount(), 101);
    EXPECT_EQ(window->Rows().LabelAt(101), "100");
    EXPECT_EQ(Samples(window->Rows()).size(), 2u);
    EXPECT_EQ(window->CurrentRun().LaidWidth(), 100.0);

    pumps.clear();
    StopAt(1, 4);
    Start();  // 100 again is kept too
    EXPECT_EQ(Samples(window->Rows()).size(), 3u);

    Edit<QLineEdit>("ChartWidth")->setText("300");
    pumps.clear();
    StopAt(1, 4);
    Start();  // and back to 300: every row labelled, no stale values
    ASSERT_EQ(window->Rows().RowCount(), 301);
    for (int row = 1; row <= 301; ++row) ASSERT_EQ(window->Rows().LabelAt(row), std::to_string(row - 1));
    EXPECT_EQ(Samples(window->Rows()).size(), 1u);
}

TEST_F(RunTest, WidthZeroAndSizeZero) {
    Edit<QLineEdit>("ChartWidth")->setText("abc");  // no number: width 0
    Edit<QLineEdit>("Size")->setText("0");
    Edit<QCheckBox>("Check_Delete")->setChecked(false);
    StopAt(3, 4);
    Start();
    ASSERT_EQ(window->Rows().RowCount(), 1);
    EXPECT_EQ(window->Rows().LabelAt(1), "0");
    EXPECT_GT(window->Rows().ValueAt(1), 0.0);
    for (const char* name : {"tmp1.raw", "tmp2.raw", "tmp3.raw"}) EXPECT_EQ(fs::file_size(dir / name), 0u);
}

TEST_F(RunTest, ClosingDuringARunEndsItAndLeavesNoFileBehind) {
    Edit<QCheckBox>("Check_Delete")->setChecked(false);
    WriteFile(dir / "tmp9.raw", "from a run that was killed");
    WriteFile(dir / "tmp_recording.raw", "the user's own");
    window->show();
    bool closedInside = true;
    script = [&](PumpPoint at) {
        if (at.cycle == 2 && at.pump == 2) closedInside = window->close();
    };
    Start();
    EXPECT_FALSE(closedInside);  // refused while the cycle was in progress...
    EXPECT_EQ(Cycles(), 2);
    EXPECT_FALSE(window->isVisible());  // ...and carried out when it ended
    EXPECT_FALSE(window->CurrentRun().Active());
    EXPECT_EQ(Names(dir.path()), std::set<std::string>{"tmp_recording.raw"});
}

TEST_F(RunTest, ClosingWhileIdleRemovesTheTestFiles) {
    WriteFile(dir / "tmp1.raw", "a");
    WriteFile(dir / "tmp22.raw", "a");
    WriteFile(dir / "tmpnotes.raw", "keep");
    window->show();
    EXPECT_TRUE(window->close());
    EXPECT_EQ(Names(dir.path()), std::set<std::string>{"tmpnotes.raw"});
    EXPECT_TRUE(errors.isEmpty());
}

struct BadSetting {
    const char* size;
    const char* width;
    const char* message;
};

void PrintTo(const BadSetting& c, std::ostream* out) {
    *out << "size \"" << c.size << "\", width \"" << c.width << '"';
}

class SettingOutOfRange : public RunTest, public ::testing::WithParamInterface<BadSetting> {};

TEST_P(SettingOutOfRange, StopsStartBeforeAnythingChanges) {
    StopAt(2, 4);
    Start();  // samples on the chart that must survive
    std::vector<double> before = Samples(window->Rows());
    ASSERT_EQ(before.size(), 2u);

    Edit<QLineEdit>("Size")->setText(GetParam().size);
    Edit<QLineEdit>("ChartWidth")->setText(GetParam().width);
    pumps.clear();
    Start();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors.front().toStdString(), GetParam().message);
    EXPECT_TRUE(pumps.empty());
    EXPECT_TRUE(Names(dir.path()).empty());
    EXPECT_EQ(window->Rows().RowCount(), 301);
    EXPECT_EQ(Samples(window->Rows()), before);
    EXPECT_TRUE(Unlocked());
    EXPECT_FALSE(window->CurrentRun().Running());
}

INSTANTIATE_TEST_SUITE_P(
    Settings, SettingOutOfRange,
    ::testing::Values(
        BadSetting{"1", "40000",
                   "\"Width of the chart (samples)\" cannot be \"40000\": it takes a number of samples from "
                   "0 to 32766."},
        BadSetting{
            "1", "32766.5",
            "\"Width of the chart (samples)\" cannot be \"32766.5\": it takes a number of samples from 0 to "
            "32766."},
        BadSetting{"1", "-1",
                   "\"Width of the chart (samples)\" cannot be \"-1\": it takes a number of samples from 0 "
                   "to 32766."},
        BadSetting{"40000000", "300",
                   "\"Size of the test files (kbytes)\" cannot be \"40000000\": it takes a number of "
                   "kilobytes up to "
                   "33554431."},
        BadSetting{
            "1e400", "40000",
            "\"Width of the chart (samples)\" cannot be \"40000\": it takes a number of samples from 0 to "
            "32766."}));

TEST_F(RunTest, AFailedWriteEndsTheRunNotTheProgram) {
    fs::create_symlink("/dev/full", dir / "tmp3.raw");
    Edit<QLineEdit>("Text1")->setText("kept");
    Start();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors.front().toStdString(), "Could not write the test file " + (dir / "tmp3.raw").string() +
                                                ": No space left on device (error 28).");
    EXPECT_EQ(Cycles(), 2);
    EXPECT_EQ(Samples(window->Rows()).size(), 2u);  // the chart keeps its samples
    EXPECT_FALSE(window->CurrentRun().Running());
    EXPECT_FALSE(window->CurrentRun().Active());
    EXPECT_TRUE(Unlocked());
    EXPECT_TRUE(Names(dir.path()).empty());  // the failed cycle's link is removed too

    // The window goes on: the next run works.
    errors.clear();
    pumps.clear();
    StopAt(1, 4);
    Start();
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_EQ(Samples(window->Rows()).size(), 3u);
}

TEST_F(RunTest, AFailedWriteWithTheBoxClearKeepsTheFiles) {
    Edit<QCheckBox>("Check_Delete")->setChecked(false);
    fs::create_symlink("/dev/full", dir / "tmp2.raw");
    Start();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"tmp1.raw", "tmp2.raw"}));
}

TEST(RunInAnUnwritablePlace, ReportsThePathAndTheSystemsError) {
    TempDir dir;
    WriteFile(dir / "plain", "a regular file, not a folder");
    MainWindow window(dir / "plain");
    QStringList errors;
    window.SetReporter([&](const QString& message) { errors << message; });
    int pumps = 0;
    window.SetPump([&](PumpPoint) { ++pumps; });
    window.findChild<QPushButton*>("Command1")->click();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors.front().toStdString(), "Could not create or open the test file " +
                                                (dir / "plain" / "tmp1.raw").string() +
                                                ": Not a directory (error 20).");
    EXPECT_EQ(pumps, 0);
    EXPECT_FALSE(window.CurrentRun().Running());
    EXPECT_TRUE(window.findChild<QWidget*>("Size")->isEnabled());
    EXPECT_EQ(ReadFile(dir / "plain"), "a regular file, not a folder");
}

}  // namespace
}  // namespace zarvel
