#include "widgets/sleeps_dialog.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include "app/main_window.h"
#include "temp_dir.h"

namespace zarvel {
namespace {

QString Cell(QTableWidget& table, int row, int column) {
    QTableWidgetItem* item = table.item(row, column);
    return item ? item->text() : QString();
}

TEST(SleepsDialog, ShowsThePlacesLongestFirstAndWhenTheStacksAreOff) {
    std::optional<SleepTable> table;
    SleepsDialog dialog([&] { return table; });
    EXPECT_EQ(dialog.Heading(), QString::fromUtf8(SleepsDialog::kOffHeading));
    EXPECT_EQ(dialog.Table().rowCount(), 0);

    table.emplace();
    table->AddSample(
        1, 0.03,
        std::vector<SleptIn>{{{"folio_wait_bit", "folio_wait_writeback"}, 0.0015, ""},
                             {{"jbd2_log_wait_commit", "ext4_sync_file"}, 0.0241, "jbd2/vda-8"},
                             {{"folio_wait_bit", "folio_wait_writeback"}, 0.0005, "an interrupt"}});
    table->AddOutside(0.002);
    dialog.Refresh();
    const QString point = QLocale().decimalPoint();
    EXPECT_EQ(
        dialog.Heading(),
        QStringLiteral("3 sleeps, 26%1 ms inside the samples; 1 sleep, 2 ms between them").arg(point + "1"));
    QTableWidget& places = dialog.Table();
    ASSERT_EQ(places.rowCount(), 2);
    EXPECT_EQ(Cell(places, 0, 2), QStringLiteral("jbd2_log_wait_commit ← ext4_sync_file"));
    EXPECT_EQ(Cell(places, 0, 3), QStringLiteral("jbd2/vda-8"));
    EXPECT_EQ(Cell(places, 0, 0), QStringLiteral("24%1 ms").arg(point + "1"));
    EXPECT_EQ(Cell(places, 1, 0), QStringLiteral("2 ms"));
    EXPECT_EQ(Cell(places, 1, 1), QLocale().toString(2));
    EXPECT_EQ(Cell(places, 1, 3), QStringLiteral(""));  // the longest of the two had no waker seen

    table->SetLost(4);
    dialog.Refresh();
    EXPECT_TRUE(dialog.Heading().endsWith(QStringLiteral(" · 4 sleeps lost, the kernel's buffer full")))
        << dialog.Heading().toStdString();
}

// Where it slept has the other views' title, Close and Copy: drawn under the
// table, Close hiding it and Copy putting the heading and the places on the
// clipboard, a line each.
TEST(SleepsDialog, HasTheViewsTitleAndCloseAndCopyButtons) {
    std::optional<SleepTable> table;
    table.emplace();
    table->AddSample(
        1, 0.03, std::vector<SleptIn>{{{"jbd2_log_wait_commit", "ext4_sync_file"}, 0.0241, "jbd2/vda-8"}});
    SleepsDialog dialog([&] { return table; });
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Where it slept · Zarvel"));
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* copy = dialog.findChild<QPushButton*>("Copy");
    auto* close = dialog.findChild<QPushButton*>("Close");
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(close, nullptr);
    const QImage image = dialog.grab().toImage();
    for (QPushButton* button : {copy, close}) {
        SCOPED_TRACE(button->text().toStdString());
        EXPECT_TRUE(button->isVisible());
        const QRect at(button->mapTo(&dialog, QPoint(0, 0)), button->size());
        EXPECT_GE(at.top(), dialog.Table().geometry().bottom()) << "not under the table";
        EXPECT_TRUE(dialog.rect().contains(at));
        // Its text drawn: more than one colour inside the button.
        const QColor first = image.pixelColor(at.center());
        int other = 0;
        for (int y = at.top() + 3; y < at.bottom() - 3; ++y)
            for (int x = at.left() + 3; x < at.right() - 3; ++x)
                if (image.pixelColor(x, y) != first) ++other;
        EXPECT_GT(other, 20);
    }
    QApplication::clipboard()->clear();
    copy->click();
    const QString copied = QApplication::clipboard()->text();
    const QStringList lines = copied.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << copied.toStdString();
    EXPECT_EQ(lines[0], dialog.Heading());
    EXPECT_EQ(lines[1], QStringLiteral("Time\tSleeps\tWhere\tWoken by"));
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral("\tjbd2_log_wait_commit ← ext4_sync_file\tjbd2/vda-8")))
        << lines[2].toStdString();
    close->click();
    EXPECT_FALSE(dialog.isVisible());
}

QAction* Item(QMenu& menu, const QString& text) {
    for (QAction* action : menu.actions()) {
        if (action->text() == text) return action;
    }
    return nullptr;
}

// The menu's item: on where the kernel program loads (as root), else said
// once and left clear; a run with it on fills Where it slept….
TEST(SleepsDialog, TheMenusKernelStacksRecordTheNextRunOrSayOnceWhatTheyNeed) {
    // The run flushes to a disk, so that it sleeps: /tmp may be a tmpfs.
    TempDir dir("/var/tmp");
    MainWindow window(dir.path());
    QStringList reports;
    window.SetReporter([&](const QString& message) { reports << message; });
    window.findChild<QLineEdit*>("Size")->setText("64");
    window.CurrentRun().SetSync(true);
    window.SetPump([&](PumpPoint at) {
        if (at.cycle == 20 && at.pump == 4) window.findChild<QPushButton*>("Command2")->click();
        QCoreApplication::processEvents();
    });

    std::unique_ptr<QMenu> menu = window.ChartMenu();
    QAction* stacks = Item(*menu, QStringLiteral("Kernel stacks"));
    ASSERT_NE(stacks, nullptr);
    EXPECT_TRUE(stacks->isCheckable());
    EXPECT_FALSE(stacks->isChecked());
    stacks->trigger();
    const bool on = window.KernelStacksOn();
    EXPECT_EQ(window.ChartMenu()->actions()[3]->isChecked(), on);
    if (!on) {
        ASSERT_EQ(reports.size(), 1);
        EXPECT_TRUE(reports.front() == QString::fromUtf8(kKernelStacksNeed) ||
                    reports.front().startsWith(QStringLiteral("This Zarvel was built without")) ||
                    reports.front().startsWith(QStringLiteral("Kernel stacks could not be loaded")))
            << reports.front().toStdString();
        EXPECT_FALSE(window.SetKernelStacks(true));
        EXPECT_EQ(reports.size(), 1);  // said once
    } else {
        EXPECT_TRUE(reports.isEmpty()) << reports.join('\n').toStdString();
    }

    window.findChild<QPushButton*>("Command1")->click();
    window.ShowSleeps();
    auto* dialog = window.findChild<SleepsDialog*>(QStringLiteral("SleepsDialog"));
    ASSERT_NE(dialog, nullptr);
    if (on) {
        EXPECT_GT(dialog->Table().rowCount(), 0) << dialog->Heading().toStdString();
        EXPECT_FALSE(dialog->Heading().startsWith(QStringLiteral("0 sleeps")))
            << dialog->Heading().toStdString();
    } else {
        EXPECT_EQ(dialog->Heading(), QString::fromUtf8(SleepsDialog::kOffHeading));
    }

    // Off again: the next run records nothing, and the view says the stacks are off.
    EXPECT_FALSE(window.SetKernelStacks(false));
    dialog->Refresh();
    EXPECT_EQ(dialog->Heading(), QString::fromUtf8(SleepsDialog::kOffHeading));
}

}  // namespace
}  // namespace zarvel
