#include <QCheckBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <set>

#include "app/main_window.h"
#include "chart/sample_chart.h"
#include "clipboard.h"
#include "engine/files/file_system.h"
#include "engine/tally/sleep_reason.h"
#include "planted_files.h"
#include "report/sample_log.h"
#include "temp_dir.h"
#include "widgets/chart_control.h"

namespace zarvel {
namespace {

namespace fs = std::filesystem;

// The window with its real widgets, in a folder of its own, whose pumps a test
// scripts before Qt delivers what is pending.
class WindowRunTest : public ::testing::Test {
protected:
    WindowRunTest() {
        window.SetReporter([this](const QString& message) { errors << message; });
        window.SetPump([this](PumpPoint at) {
            pumps.push_back(at);
            if (script) script(at);
            if (at.cycle > 40 && window.CurrentRun().Running()) {
                ADD_FAILURE() << "the run did not stop";
                window.StopAndStore();
            }
            QCoreApplication::processEvents();
        });
        Control<QLineEdit>("Size")->setText("1");
    }

    template <typename T>
    T* Control(const char* name) {
        return window.findChild<T*>(name);
    }
    void Click(const char* name) { Control<QPushButton>(name)->click(); }
    void StopAt(long long cycle, int pump) {
        script = [this, cycle, pump](PumpPoint at) {
            if (at.cycle == cycle && at.pump == pump) Click("Command2");
        };
    }

    TempDir dir;
    MainWindow window{dir.path()};
    std::function<void(PumpPoint)> script;
    std::vector<PumpPoint> pumps;
    QStringList errors;
};

TEST_F(WindowRunTest, StopStoreDuringARunCopiesTheChartAsItShowsAtTheEnd) {
    Control<QLineEdit>("Text1")->setText("during the run");
    StopAt(3, 1);  // before the third sample reaches the chart
    ClearClipboard();
    Click("Command1");
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();

    const ChartRows& rows = window.Rows();
    ASSERT_TRUE(ChartRows::IsSample(rows.ValueAt(301)));
    ClipboardCopy copy = ReadClipboard();
    const QString expected = QString::fromStdString(
        ClipboardText(rows, QLocale().decimalPoint().toStdString(), window.Chart().TableNotes({})));
    // The table as the chart shows it; below it the figures, the stalls,
    // what the chart shows, the context, the time of the copy and the comment.
    ASSERT_EQ(copy.lines.size(), 1 + 301 + 7);
    EXPECT_EQ(copy.lines.mid(0, 302).join('\n') + '\n', expected.section('\n', 0, 301) + '\n');
    EXPECT_EQ(copy.lines[1], "0");  // no sample there yet: empty cells
    EXPECT_TRUE(copy.lines[303].contains(" samples · min ")) << copy.lines[303].toStdString();
    EXPECT_TRUE(copy.lines[304].contains(QRegularExpression("^[0-9]+ stalls? ≥ 10 × p25 and ≥ 1 ms")))
        << copy.lines[304].toStdString();
    EXPECT_TRUE(copy.lines[305].startsWith("On the chart: the last 3 samples, "))
        << copy.lines[305].toStdString();
    EXPECT_TRUE(copy.lines[307].startsWith("Stored "));
    EXPECT_EQ(copy.lines[308], "Comment: during the run");
    EXPECT_FALSE(copy.picture.isNull());
    EXPECT_FALSE(copy.sheet.isEmpty());
    EXPECT_EQ(rows.Footnote(), "during the run");

    // The chart on screen was drawn in its final state.
    auto data = window.Chart().graph(0)->data();
    EXPECT_EQ(data->at(300)->value, rows.ValueAt(301));
    EXPECT_TRUE(std::isnan(data->at(0)->value));
}

TEST_F(WindowRunTest, TheRunsLastSampleIsAlwaysDrawn) {
    StopAt(30, 3);
    Click("Command1");
    EXPECT_EQ(window.Chart().graph(0)->data()->at(300)->value, window.Rows().ValueAt(301));
}

TEST_F(WindowRunTest, ASettingOutOfRangeIsReportedWithItsLabel) {
    Control<QLineEdit>("ChartWidth")->setText("40000");
    Click("Command1");
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors.front().toStdString(),
              "\"Width of the chart (samples)\" cannot be \"40000\": it takes a number of samples from 0 to "
              "32766.");
    Control<QLineEdit>("ChartWidth")->setText("300");
    Control<QLineEdit>("Size")->setText("40000000");
    Click("Command1");
    ASSERT_EQ(errors.size(), 2);
    EXPECT_EQ(
        errors.back().toStdString(),
        "\"Size of the test files (kbytes)\" cannot be \"40000000\": it takes a number of kilobytes from "
        "-33554432 to 33554431 (0 or less writes empty files).");
    EXPECT_TRUE(pumps.empty());
}

TEST_F(WindowRunTest, ClosingDuringARunEndsItAndLeavesNoFileBehind) {
    Control<QCheckBox>("Check_Delete")->setChecked(false);
    WriteFile(dir / "tmp9.raw", "from a run that was killed");
    WriteFile(dir / "tmp_recording.raw", "the user's own");
    window.show();
    bool closedInside = true;
    script = [&](PumpPoint at) {
        if (at.cycle == 2 && at.pump == 2) closedInside = window.close();
    };
    Click("Command1");
    EXPECT_FALSE(closedInside);  // refused while the cycle was in progress...
    EXPECT_EQ(pumps.back().cycle, 2);
    EXPECT_FALSE(window.isVisible());  // ...and carried out when it ended
    EXPECT_FALSE(window.CurrentRun().InProgress());
    EXPECT_EQ(Names(dir.path()), std::set<std::string>{"tmp_recording.raw"});
}

TEST_F(WindowRunTest, CtrlQAndCtrlWCloseTheWindowAsItsCloseBoxDoes) {
    for (int key : {Qt::Key_Q, Qt::Key_W}) {
        TempDir folder;
        MainWindow other(folder.path());
        other.SetReporter([](const QString&) {});
        WriteFile(folder / "tmp1.raw", "a");
        other.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
        bool closedDuringRun = false;
        other.SetPump([&](PumpPoint at) {
            if (at.cycle == 2 && at.pump == 3) {
                QTest::keyClick(other.findChild<QLineEdit*>("Text1"), static_cast<Qt::Key>(key),
                                Qt::ControlModifier);
                closedDuringRun = other.isVisible();  // still there until the cycle ends
            }
            if (at.cycle > 10) other.StopAndStore();
            QCoreApplication::processEvents();
        });
        other.findChild<QLineEdit*>("Size")->setText("1");
        other.findChild<QPushButton*>("Command1")->click();
        EXPECT_TRUE(closedDuringRun) << key;
        EXPECT_FALSE(other.isVisible()) << key;
        EXPECT_EQ(other.CurrentRun().Figures().Count(), 2) << key;
        EXPECT_TRUE(Names(folder.path()).empty()) << key;
    }
}

// What a click did, said in the chart's note: Start during a run, and the
// copy at the run's end.
TEST_F(WindowRunTest, StartDuringARunAndTheCopyAtItsEndSayWhatHappened) {
    QString noteAfterStart;
    long long runsAtSecondStart = -1;
    script = [&](PumpPoint at) {
        if (at.cycle == 2 && at.pump == 1) {
            Click("Command1");
            noteAfterStart = window.Chart().NoteText();
            runsAtSecondStart = window.CurrentRun().Figures().Count();
        }
        if (at.cycle == 3 && at.pump == 1) Click("Command2");
    };
    ClearClipboard();
    Click("Command1");
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    EXPECT_EQ(noteAfterStart, "A run is in progress: Stop/Store ends it");
    EXPECT_GE(runsAtSecondStart, 1);
    EXPECT_EQ(window.Chart().NoteText(),
              QStringLiteral("Copied the chart (picture and %1 rows) to the clipboard")
                  .arg(QLocale().toString(301)));
    EXPECT_FALSE(window.CurrentRun().InProgress());
}

TEST_F(WindowRunTest, TheChartMenuChoosesTheFolderAndTheSync) {
    TempDir other;
    window.SetFolderChooser([&](const QString&, const fs::path&) { return other.path(); });
    std::unique_ptr<QMenu> menu = window.ChartMenu();
    QList<QAction*> actions = menu->actions();
    QStringList texts;
    for (QAction* action : actions) {
        if (!action->isSeparator()) texts << action->text();
    }
    EXPECT_EQ(texts,
              (QStringList{"Test folder…", "Time through to the disk", "Unbuffered 16-byte writes",
                           "Kernel stacks", "Stall floor…", "Stalls…", "Distribution…", "Review the run…",
                           "Where it slept…", "Fleet…", "Save samples…", "Save picture…"}));
    actions[0]->trigger();
    actions[1]->trigger();
    EXPECT_EQ(window.CurrentRun().Folder(), other.path());
    EXPECT_TRUE(window.CurrentRun().Sync());

    Control<QCheckBox>("Check_Delete")->setChecked(false);
    bool disabledDuringRun = false;
    script = [&](PumpPoint at) {
        if (at.cycle == 2 && at.pump == 2) {
            std::unique_ptr<QMenu> during = window.ChartMenu();
            disabledDuringRun = !during->actions()[0]->isEnabled() && !during->actions()[1]->isEnabled() &&
                                !during->actions()[2]->isEnabled() && !during->actions()[3]->isEnabled();
            for (QAction* action : during->actions().mid(4)) disabledDuringRun &= action->isEnabled();
            Click("Command2");
        }
    };
    Click("Command1");
    EXPECT_TRUE(disabledDuringRun);
    EXPECT_EQ(Names(other.path()), (std::set<std::string>{"tmp1.raw", "tmp2.raw"}));
    EXPECT_TRUE(Names(dir.path()).empty());
    EXPECT_TRUE(window.Rows().StampAt(301).sync);
}

// Stall floor… asks with the floor now in the window's decimal point, takes a
// duration as the command line does, refuses anything else with a message,
// and the next run judges by it; a run in progress keeps its own.
TEST_F(WindowRunTest, TheStallFloorFromTheMenuJudgesTheNextRun) {
    struct Case {
        const char* locale;
        std::optional<QString> typed;  // nothing: Cancel
        QString shown;                 // what the dialog is handed
        double floor;                  // the floor afterwards
        bool refused;
    };
    const Case cases[] = {
        {"C", QStringLiteral("500us"), QStringLiteral("1 ms"), 0.0005, false},
        {"C", QStringLiteral("0.002"), QStringLiteral("500 µs"), 0.002, false},
        {"C", std::nullopt, QStringLiteral("2 ms"), 0.002, false},
        {"C", QStringLiteral("1 min"), QStringLiteral("2 ms"), 0.002, true},
        {"de_DE", QStringLiteral("1,5 ms"), QStringLiteral("2 ms"), 0.0015, false},
        {"de_DE", QStringLiteral("0"), QStringLiteral("1,5 ms"), 0.0, false},
    };
    const QLocale before;
    for (const Case& c : cases) {
        QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
        QString shown;
        window.SetTextAsker([&](const QString&, const QString&, const QString& current) {
            shown = current;
            return c.typed;
        });
        errors.clear();
        window.ChooseStallFloor();
        const std::string what = std::string(c.locale) + " " + (c.typed ? c.typed->toStdString() : "cancel");
        EXPECT_EQ(shown, c.shown) << what;
        EXPECT_EQ(window.CurrentRun().StallFloor(), c.floor) << what;
        if (c.refused) {
            ASSERT_EQ(errors.size(), 1) << what;
            EXPECT_TRUE(errors.front().startsWith("The stall floor cannot be \"1 min\": it takes a duration"))
                << errors.front().toStdString();
        } else {
            EXPECT_TRUE(errors.isEmpty()) << what;
        }
    }
    QLocale::setDefault(before);

    // The run takes the floor of its Start: tiny files, and no floor, judge by the factor alone.
    double floorDuringRun = -1;
    script = [&](PumpPoint at) {
        if (at.cycle == 2 && at.pump == 2) {
            window.SetTextAsker([](const QString&, const QString&, const QString&) {
                return std::optional(QStringLiteral("7ms"));
            });
            window.ChartMenu()->actions()[4]->trigger();
            floorDuringRun = window.CurrentRun().Tally().StallFloor();
        }
        if (at.cycle == 3 && at.pump == 4) Click("Command2");
    };
    Click("Command1");
    EXPECT_EQ(floorDuringRun, 0.0);
    EXPECT_EQ(window.CurrentRun().Tally().StallFloor(), 0.0);
    EXPECT_EQ(window.CurrentRun().StallFloor(), 0.007);  // for the next Start
    script = [&](PumpPoint at) {
        if (at.cycle == 1 && at.pump == 4) Click("Command2");
    };
    Click("Command1");
    EXPECT_EQ(window.CurrentRun().Tally().StallFloor(), 0.007);
}

TEST_F(WindowRunTest, AFolderThatCannotBeUsedIsRefusedWithItsReason) {
    WriteFile(dir / "plain", "a file");
    window.SetFolderChooser([&](const QString&, const fs::path&) { return dir / "plain"; });
    window.ChooseTestFolder();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors.front().contains(QString::fromStdString((dir / "plain").string())))
        << errors.front().toStdString();
    EXPECT_EQ(window.CurrentRun().Folder(), dir.path());
}

TEST_F(WindowRunTest, SaveSamplesWritesTheChartsSamplesWithTheLogsColumns) {
    StopAt(3, 4);
    Click("Command1");
    TempDir out;
    window.SetSaveChooser([&](const QString&, const fs::path&) { return out / "samples.csv"; });
    window.SaveSamples();
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    std::string csv = ReadFile(out / "samples.csv");
    ASSERT_TRUE(csv.starts_with(kCsvHeader)) << csv;
    QStringList lines = QString::fromStdString(csv).trimmed().split('\n');
    ASSERT_EQ(lines.size(), 4);  // the header and one line per row that holds a sample
    for (int i = 1; i <= 3; ++i) {
        QStringList cells = lines[i].split(',');
        ASSERT_EQ(cells.size(), 17) << lines[i].toStdString();
        EXPECT_EQ(cells[1], "1");
        EXPECT_EQ(cells[2], QString::number(i));
        EXPECT_EQ(cells[3].toDouble(), static_cast<double>(window.Rows().ValueAt(298 + i)));
        EXPECT_EQ(cells[5].toStdString(), dir.path().string());
        EXPECT_EQ(cells[6], "no");
        // The split as the run measured it: the three parts add up to the sample.
        const SampleSplit& split = window.Rows().StampAt(298 + i).split;
        ASSERT_EQ(split.kind, SplitKind::Full) << lines[i].toStdString();
        EXPECT_EQ(cells[7].toFloat(), split.working);
        EXPECT_EQ(cells[8].toFloat(), split.waiting);
        EXPECT_EQ(cells[9].toFloat(), split.asleep);
        EXPECT_NEAR(cells[7].toDouble() + cells[8].toDouble() + cells[9].toDouble(), cells[3].toDouble(),
                    1e-6 * cells[3].toDouble());
        // The phases add up to it too, without a flush; the delete, shown to the
        // chart after the sample, is saved with it.
        const SampleStamp& stamp = window.Rows().StampAt(298 + i);
        ASSERT_TRUE(stamp.phases.measured) << lines[i].toStdString();
        EXPECT_EQ(cells[10].toFloat(), stamp.phases.open);
        EXPECT_EQ(cells[11].toFloat(), stamp.phases.write);
        EXPECT_EQ(cells[12], "");
        EXPECT_EQ(cells[13].toFloat(), stamp.phases.close);
        EXPECT_NEAR(cells[10].toDouble() + cells[11].toDouble() + cells[13].toDouble(), cells[3].toDouble(),
                    1e-6 * cells[3].toDouble());
        EXPECT_GT(cells[14].toDouble(), 0.0);
        EXPECT_EQ(cells[14].toFloat(), stamp.deleteSeconds);
        // The reason's cell: an id for an asleep stall, else empty.
        EXPECT_EQ(cells[15].toStdString(), std::string(ReasonId(window.Rows().StampAt(298 + i).reason)));
    }

    window.SetSaveChooser([&](const QString&, const fs::path&) { return out / "chart.png"; });
    window.SavePicture();
    QImage saved(QString::fromStdString((out / "chart.png").string()));
    EXPECT_EQ(saved.size(), window.Chart().size() * 2 * window.devicePixelRatioF());

    window.SetSaveChooser([&](const QString&, const fs::path&) { return out / "missing" / "chart.png"; });
    window.SavePicture();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors.front().contains("missing")) << errors.front().toStdString();
}

// A save that fails part-way leaves what was there, and says why: here a
// file-size limit, which refuses the bytes past it with EFBIG.
TEST_F(WindowRunTest, ASaveThatCannotBeWrittenWholeSaysWhyAndLeavesTheOldFile) {
    StopAt(3, 4);
    Click("Command1");
    TempDir out;
    WriteFile(out / "samples.csv", "kept\n");
    WriteFile(out / "chart.png", "kept\n");
    struct Row {
        const char* name;
        void (MainWindow::*save)();
    };
    const Row rows[] = {{"samples.csv", &MainWindow::SaveSamples}, {"chart.png", &MainWindow::SavePicture}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        errors.clear();
        window.SetSaveChooser([&](const QString&, const fs::path&) { return out / row.name; });
        {
            FileSizeLimit limit(10);
            (window.*row.save)();
        }
        ASSERT_EQ(errors.size(), 1);
        EXPECT_EQ(errors.front().toStdString(), "Could not save " + (out / row.name).string() + ": " +
                                                    std::strerror(EFBIG) + " (error " +
                                                    std::to_string(EFBIG) + ").");
        EXPECT_EQ(ReadFile(out / row.name), "kept\n");
        EXPECT_EQ(Names(out.path()), (std::set<std::string>{"chart.png", "samples.csv"}));
    }
}

// A folder from the chart's menu in which the log would be a test file, the
// lock or the warm-up file is refused: the run would overwrite the log, the
// close delete it.
TEST_F(WindowRunTest, AFolderThatWouldHoldTheLogAmongTheRunsFilesIsRefused) {
    TempDir other;
    fs::create_directory_symlink(other.path(), dir / "to-other");
    for (const char* name : {"tmp1.raw", ".zarvel.lock", ".zarvel-warm-up.raw", "samples.csv"}) {
        SCOPED_TRACE(name);
        errors.clear();
        window.CurrentRun().SetFolder(dir.path());
        SampleLog log;
        ASSERT_EQ(log.Open(dir / "to-other" / name), std::nullopt);
        window.SetLog(&log);
        window.SetFolderChooser([&](const QString&, const fs::path&) { return other.path(); });
        window.ChooseTestFolder();
        if (std::string_view(name) == "samples.csv") {
            EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
            EXPECT_EQ(window.CurrentRun().Folder(), other.path());
        } else {
            ASSERT_EQ(errors.size(), 1);
            EXPECT_EQ(errors.front().toStdString(),
                      "The log " + (dir / "to-other" / name).string() +
                          " would be one of the files that a run in the test folder " +
                          other.path().string() +
                          " overwrites and its close deletes. Choose another folder.");
            EXPECT_EQ(window.CurrentRun().Folder(), dir.path());
        }
        window.SetLog(nullptr);
        fs::remove(other / name);
    }
}

// A folder whose name is not UTF-8: the run writes in that very folder, and
// the caption shows the bytes that are no text as U+FFFD.
TEST_F(WindowRunTest, AFolderWhoseNameIsNotUtf8IsUsedAsItIsAndShownReadably) {
    const fs::path bad = dir / "bad\xff\xfe";
    fs::create_directory(bad);
    window.CurrentRun().SetFolder(bad);
    Control<QCheckBox>("Check_Delete")->setChecked(false);
    StopAt(2, 4);
    Click("Command1");
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    EXPECT_EQ(Names(bad), (std::set<std::string>{"tmp1.raw", "tmp2.raw"}));
    EXPECT_EQ(Names(dir.path()), std::set<std::string>{"bad\xff\xfe"});
    const QString context = window.Caption().context;
    EXPECT_TRUE(context.contains(QString::fromStdString(dir.path().string()) + "/bad\uFFFD\uFFFD"))
        << context.toStdString();
}

// A relative folder from the chooser while the current folder is gone: the
// chooser says why it cannot be made absolute, and the folder stays.
TEST_F(WindowRunTest, AChosenFolderThatCannotBeMadeAbsoluteIsReported) {
    const fs::path before = fs::current_path();
    TempDir gone;
    fs::current_path(gone.path());
    fs::remove(gone.path());
    window.SetFolderChooser([](const QString&, const fs::path&) { return fs::path("relative"); });
    window.ChooseTestFolder();
    fs::current_path(before);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors.front().toStdString(),
              "Could not find the current folder for relative: " + std::string(std::strerror(ENOENT)) +
                  " (error " + std::to_string(ENOENT) + ").");
    EXPECT_EQ(window.CurrentRun().Folder(), dir.path());
}

// The figures count the stalls, and the context line names the folder's file
// system and disk as the file system's own short text does.
TEST_F(WindowRunTest, TheCaptionNamesBothSpansTheStallsAndTheFileSystem) {
    const ChartCaption before = window.Caption();
    EXPECT_EQ(before.figures,
              "No samples yet · right-click the chart to choose the folder or to time through to the disk");
    EXPECT_TRUE(before.context.startsWith("1 KiB test files in ")) << before.context.toStdString();

    StopAt(3, 4);
    Click("Command1");
    const ChartCaption caption = window.Caption();
    EXPECT_TRUE(caption.figures.startsWith("Since Start: 3 samples · min ")) << caption.figures.toStdString();
    // The run's largest sample is on the chart: no time for it.
    EXPECT_FALSE(caption.figures.contains(" at ")) << caption.figures.toStdString();
    // The span's ends with the decimals that tell them apart, one to three.
    const QRegularExpression time(QStringLiteral("[0-2][0-9]:[0-5][0-9]:[0-6][0-9][.,][0-9]{1,3}"));
    EXPECT_TRUE(caption.span.contains(
        QRegularExpression("^the last 3 samples, " + time.pattern() + " to " + time.pattern() + "$")))
        << caption.span.toStdString();
    EXPECT_TRUE(caption.context.startsWith("1 KiB test files in ")) << caption.context.toStdString();
    // Under the rows the chart says what they show.
    EXPECT_EQ(window.Chart().xAxis->label(), "Chart row: " + caption.span + ", the newest at the right");
    // Under them the stalls by cause and the shares of the run's time.
    EXPECT_TRUE(caption.stalls.contains(QRegularExpression(
        "^[0-9]+ stalls? ≥ 10 × p25 and ≥ 1 ms(: .+)? · time [0-9<]+ % working, [0-9<]+ % waiting "
        "for a CPU, [0-9<]+ % asleep$")))
        << caption.stalls.toStdString();
    FileSystemLookup lookup = FindFileSystem(dir.path());
    ASSERT_TRUE(lookup.fileSystem) << lookup.error;
    const QString named =
        QString::fromStdString(lookup.fileSystem->ShortText(QLocale().decimalPoint().toStdString()));
    EXPECT_TRUE(caption.context.contains(QString::fromStdString(dir.path().string()) + " · " + named + " · "))
        << caption.context.toStdString();
}

// The chart's strip draws the window's summary of the run, which holds each
// sample as it is shown and starts afresh with each Start.
TEST_F(WindowRunTest, TheSummaryHoldsTheRunSinceItsStartForTheStrip) {
    EXPECT_EQ(window.Chart().Strip().Summary(), &window.Summary());
    EXPECT_EQ(window.Summary().Count(), 0);
    EXPECT_FALSE(window.Summary().First());

    // `stopAt` cycles, each sample in the summary by the time it is shown.
    auto run = [&](long long stopAt) {
        std::vector<long long> shown;
        script = [&, stopAt](PumpPoint at) {
            if (at.pump == 1 || at.pump == 3) shown.push_back(window.Summary().Count());
            if (at.cycle == stopAt && at.pump == 4) Click("Command2");
        };
        Click("Command1");
        EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
        std::vector<long long> expected;
        for (long long cycle = 1; cycle <= stopAt; ++cycle)
            expected.insert(expected.end(), {cycle - 1, cycle});
        EXPECT_EQ(shown, expected);
        const RunSummary& summary = window.Summary();
        EXPECT_EQ(summary.Count(), stopAt);
        return summary.SamplesIn(*summary.First(), *summary.Last() + std::chrono::nanoseconds(1));
    };
    const std::vector<JudgedSample> first = run(6);
    ASSERT_EQ(first.size(), 6u);
    const std::vector<JudgedSample> second = run(4);
    ASSERT_EQ(second.size(), 4u);
    for (const std::vector<JudgedSample>* samples : {&first, &second}) {
        for (std::size_t i = 0; i < samples->size(); ++i) {
            EXPECT_EQ((*samples)[i].sample.stamp.run, samples->front().sample.stamp.run);
            EXPECT_EQ((*samples)[i].sample.stamp.number, static_cast<long long>(i + 1));
            // With its file's delete, timed after it was shown, for the review.
            EXPECT_TRUE(MeasuredDelete((*samples)[i].sample.stamp)) << i;
        }
    }
    EXPECT_NE(first.front().sample.stamp.run, second.front().sample.stamp.run);
    // The newest sample in the summary is the chart's newest.
    EXPECT_EQ(second.back().sample.stamp.number, window.Rows().StampAt(301).number);
    EXPECT_EQ(second.back().sample.stamp.run, window.Rows().StampAt(301).run);
    EXPECT_EQ(second.back().sample.seconds, static_cast<Sample>(window.Rows().ValueAt(301)));
    EXPECT_EQ(MeasuredDelete(second.back().sample.stamp), MeasuredDelete(window.Rows().StampAt(301)));

    // A Start that cannot open its folder leaves the last run's summary.
    WriteFile(dir / "plain", "a file");
    window.CurrentRun().SetFolder(dir / "plain");
    Click("Command1");
    EXPECT_EQ(errors.size(), 1);
    EXPECT_EQ(window.Summary().Count(), 4);
}

TEST_F(WindowRunTest, ClosingWhileIdleRemovesTheTestFiles) {
    WriteFile(dir / "tmp1.raw", "a");
    WriteFile(dir / "tmp22.raw", "a");
    WriteFile(dir / "tmpnotes.raw", "keep");
    window.show();
    EXPECT_TRUE(window.close());
    EXPECT_EQ(Names(dir.path()), std::set<std::string>{"tmpnotes.raw"});
    EXPECT_TRUE(errors.isEmpty());
}

}  // namespace
}  // namespace zarvel
