#include "app/main_window.h"

#include <QAccessible>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <qcustomplot.h>
#include <map>
#include <string>

#include "engine/files/test_files.h"
#include "temp_dir.h"
#include "widgets/chart_control.h"

namespace zarvel {
namespace {

class MainWindowTest : public ::testing::Test {
protected:
    template <typename T>
    T* Control(const char* name) {
        T* control = window.findChild<T*>(name);
        EXPECT_NE(control, nullptr) << name;
        return control;
    }

    TempDir dir;
    MainWindow window{dir.path()};
};

// The title names a web address only for a build given one.
TEST(MainWindowTitle, NamesTheAddressOnlyWhenTheBuildHasOne) {
    EXPECT_EQ(MainWindow::TitleFor(""), QStringLiteral("Zarvel"));
    EXPECT_EQ(MainWindow::TitleFor("zarvel.org"), QStringLiteral("Zarvel (zarvel.org)"));
}

TEST_F(MainWindowTest, StartsWithTheDesignDefaults) {
    EXPECT_TRUE(window.windowTitle() == "Zarvel" || window.windowTitle().startsWith("Zarvel ("))
        << window.windowTitle().toStdString();
    EXPECT_FALSE(window.windowIcon().isNull());
    EXPECT_EQ(Control<QLineEdit>("Size")->text(), "2000");
    EXPECT_EQ(Control<QLineEdit>("ChartWidth")->text(), "300");
    EXPECT_TRUE(Control<QCheckBox>("Check_Delete")->isChecked());
    EXPECT_EQ(Control<QCheckBox>("Check_Delete")->text(), "Delete the test files");
    EXPECT_EQ(Control<QLineEdit>("Text1")->text(), "");
    EXPECT_EQ(Control<QLabel>("Label1")->text(), "Comment:");
    EXPECT_EQ(Control<QLabel>("Label2")->text(), "Size of the test files (kbytes)");
    EXPECT_EQ(Control<QLabel>("Label3")->text(), "Width of the chart (samples)");
    EXPECT_EQ(Control<QPushButton>("Command1")->text(), "Start");
    EXPECT_EQ(Control<QPushButton>("Command2")->text(), "Stop/Store");

    const ChartRows& rows = window.Rows();
    ASSERT_EQ(rows.RowCount(), 301);
    for (int row = 1; row <= 301; ++row) {
        ASSERT_EQ(rows.LabelTextAt(row), std::to_string(row - 1));
        ASSERT_FALSE(ChartRows::IsSample(rows.ValueAt(row)));
    }
    EXPECT_EQ(rows.Footnote(), "");
    EXPECT_EQ(window.Rows().LaidWidth(), 300.0);
    EXPECT_FALSE(window.CurrentRun().Running());
}

TEST_F(MainWindowTest, LaysOutEachControlAtItsTwipPosition) {
    struct Expected {
        const char* name;
        int left, top, width, height;
    };
    const Expected controls[] = {
        {"Label2", 120, 200, 2295, 255},        {"Size", 2400, 120, 1095, 405},
        {"Label3", 3600, 200, 2175, 375},       {"ChartWidth", 5880, 120, 1215, 375},
        {"Check_Delete", 7560, 120, 2055, 375}, {"MSChart1", 120, 600, 9495, 4935},
        {"Command1", 120, 5640, 1695, 615},     {"Label1", 1920, 5640, 1455, 255},
        {"Text1", 1920, 5880, 5895, 375},       {"Command2", 7920, 5640, 1695, 615},
    };
    for (const auto& c : controls) {
        QWidget* control = Control<QWidget>(c.name);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->geometry(), QRect(qRound(c.left / 15.0), qRound(c.top / 15.0),
                                             qRound(c.width / 15.0), qRound(c.height / 15.0)))
            << c.name;
        // Nothing is cut off at the window's edge.
        EXPECT_TRUE(QRect(QPoint(), window.size()).contains(control->geometry())) << c.name;
    }
    EXPECT_EQ(window.size(), QSize(646, 425));
    EXPECT_EQ(window.minimumSize(), window.maximumSize());
    Qt::WindowFlags flags = window.windowFlags();
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);

    // Each label's text fits its box.
    for (const char* name : {"Label1", "Label2", "Label3"}) {
        auto* label = Control<QLabel>(name);
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width()) << name;
    }
}

// A screen too small for the design (1366 × 768 at a scale of 2, 1024 ×
// 600 at 1.5, 640 × 480): the window and its controls shrink to fit; a
// screen that holds it keeps the design's size and places.
TEST_F(MainWindowTest, OnAScreenTooSmallTheWindowShrinksToFitAndKeepsTheDesignElsewhere) {
    const char* names[] = {"Label2",   "Size",     "Label3", "ChartWidth", "Check_Delete",
                           "MSChart1", "Command1", "Label1", "Text1",      "Command2"};
    std::map<std::string, QRect> design;
    for (const char* name : names) design[name] = Control<QWidget>(name)->geometry();
    const struct {
        QRect available;
        bool fits;
    } screens[] = {
        {QRect(0, 0, 683, 384 - 14), false},
        {QRect(0, 0, 683, 384), false},
        {QRect(0, 0, 1024 * 2 / 3, 600 * 2 / 3), false},
        {QRect(10, 20, 640, 480 - 30), false},
        {QRect(0, 0, 1024, 768), true},
        {QRect(0, 0, 1920, 1080), true},
    };
    for (const auto& screen : screens) {
        const double factor = window.FitInto(screen.available);
        const QString at =
            QStringLiteral("%1x%2").arg(screen.available.width()).arg(screen.available.height());
        if (screen.fits) {
            EXPECT_EQ(factor, 1.0) << at.toStdString();
            EXPECT_EQ(window.size(), QSize(646, 425));
            for (const char* name : names)
                EXPECT_EQ(Control<QWidget>(name)->geometry(), design[name]) << name;
            continue;
        }
        EXPECT_LT(factor, 1.0) << at.toStdString();
        EXPECT_EQ(window.minimumSize(), window.maximumSize());
        // The window with a frame round it fits the screen.
        EXPECT_LE(window.width() + 16, screen.available.width()) << at.toStdString();
        EXPECT_LE(window.height() + 48, screen.available.height()) << at.toStdString();
        EXPECT_TRUE(screen.available.contains(window.geometry())) << at.toStdString();
        for (const char* name : names) {
            QWidget* control = Control<QWidget>(name);
            EXPECT_TRUE(QRect(QPoint(), window.size()).contains(control->geometry())) << name;
            EXPECT_GT(control->width(), 0) << name;
            if (auto* label = qobject_cast<QLabel*>(control)) {
                EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width()) << name;
            }
        }
        // The controls keep their order: none overlaps another that the
        // design keeps apart (a label and its box touch in the design).
        for (const char* a : names) {
            for (const char* b : names) {
                if (a == b || design[a].intersects(design[b])) continue;
                EXPECT_FALSE(Control<QWidget>(a)->geometry().intersects(Control<QWidget>(b)->geometry()))
                    << a << " " << b;
            }
        }
    }
}

TEST_F(MainWindowTest, FocusStartsOnStartAndTabFollowsTheDesign) {
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    EXPECT_EQ(QApplication::focusWidget(), Control<QWidget>("Command1"));

    QStringList order;
    for (int i = 0; i < 8; ++i) {
        order << QApplication::focusWidget()->objectName();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    EXPECT_EQ(order, (QStringList{"Command1", "Text1", "Command2", "MSChart1", "Size", "ChartWidth",
                                  "Check_Delete", "Command1"}));
    // And back again with Shift+Tab.
    QStringList back;
    for (int i = 0; i < 8; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        back.prepend(QApplication::focusWidget()->objectName());
    }
    EXPECT_EQ(back, order.mid(0, 8));
}

TEST_F(MainWindowTest, TheChartsMenuOpensFromTheKeyboardAtItsPlaceInTheTabOrder) {
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    for (int i = 0; i < 3; ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    auto* chart = Control<ChartControl>("MSChart1");
    ASSERT_EQ(QApplication::focusWidget(), chart);

    struct Keys {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    for (Keys keys : {Keys{Qt::Key_Menu, Qt::NoModifier}, Keys{Qt::Key_F10, Qt::ShiftModifier}}) {
        QStringList items;
        QPoint shownAt;
        // The menu runs its own loop: it is read and closed from inside it.
        QTimer::singleShot(0, &window, [&] {
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                for (QAction* action : menu->actions()) {
                    if (!action->isSeparator()) items << action->text();
                }
                shownAt = menu->pos();
                menu->close();
            }
        });
        QTest::keyClick(chart, keys.key, keys.modifiers);
        EXPECT_EQ(items,
                  (QStringList{"Test folder…", "Time through to the disk", "Unbuffered 16-byte writes",
                               "Kernel stacks", "Stall floor…", "Stalls…", "Distribution…", "Review the run…",
                               "Where it slept…", "Fleet…", "Save samples…", "Save picture…"}))
            << QKeySequence(keys.key | keys.modifiers).toString().toStdString();
        // At the chart's centre while no cursor shows.
        EXPECT_EQ(shownAt, chart->mapToGlobal(chart->rect().center()));
    }
}

TEST_F(MainWindowTest, EachControlHasANameForAScreenReader) {
    struct Expected {
        const char* control;
        QAccessible::Role role;
        const char* name;
    };
    const Expected controls[] = {
        {"Size", QAccessible::EditableText, "Size of the test files (kbytes)"},
        {"ChartWidth", QAccessible::EditableText, "Width of the chart (samples)"},
        {"Check_Delete", QAccessible::CheckBox, "Delete the test files"},
        {"Command1", QAccessible::Button, "Start"},
        {"Text1", QAccessible::EditableText, "Comment"},
        {"Command2", QAccessible::Button, "Stop/Store"},
        {"MSChart1", QAccessible::Chart, "Chart of the write times"},
    };
    for (const Expected& c : controls) {
        QAccessibleInterface* control = QAccessible::queryAccessibleInterface(Control<QWidget>(c.control));
        ASSERT_NE(control, nullptr) << c.control;
        EXPECT_EQ(control->role(), c.role) << c.control;
        EXPECT_EQ(control->text(QAccessible::Name).toStdString(), c.name) << c.control;
    }
    // Each box's label is its buddy, as a screen reader's label relation has it.
    for (auto [label, box] : {std::pair{"Label2", "Size"}, {"Label3", "ChartWidth"}, {"Label1", "Text1"}}) {
        EXPECT_EQ(Control<QLabel>(label)->buddy(), Control<QWidget>(box)) << label;
    }
    // The chart's description is the figures line the window draws above it.
    QAccessibleInterface* chart = QAccessible::queryAccessibleInterface(Control<QWidget>("MSChart1"));
    ASSERT_NE(chart, nullptr);
    EXPECT_EQ(chart->text(QAccessible::Description), window.Caption().figures);
    EXPECT_TRUE(chart->text(QAccessible::Description).startsWith("No samples yet · right-click the chart"));
}

TEST_F(MainWindowTest, TheLockGreysOutOnlyTheSettings) {
    window.SetInputsEnabled(false);
    for (const char* name : {"Size", "ChartWidth", "Check_Delete"})
        EXPECT_FALSE(Control<QWidget>(name)->isEnabled());
    for (const char* name : {"Command1", "Command2", "Text1", "MSChart1"})
        EXPECT_TRUE(Control<QWidget>(name)->isEnabled());
    window.SetInputsEnabled(true);
    for (const char* name : {"Size", "ChartWidth", "Check_Delete"})
        EXPECT_TRUE(Control<QWidget>(name)->isEnabled());
}

TEST_F(MainWindowTest, TheSettingsAreReadFromTheControls) {
    Control<QLineEdit>("Size")->setText("12abc");
    Control<QLineEdit>("ChartWidth")->setText("  7");
    Control<QLineEdit>("Text1")->setText("Grüße");
    Control<QCheckBox>("Check_Delete")->setChecked(false);
    EXPECT_EQ(window.SizeText(), "12abc");
    EXPECT_EQ(window.WidthText(), "  7");
    EXPECT_EQ(window.CommentText(), "Grüße");
    EXPECT_FALSE(window.DeleteTicked());
}

// The close's removal of our files, seen through the dialog at every step of
// its progress: a long one shows the dialog, modal to the window, with its
// count and folder, and its button leaves the rest, said with where; a short
// one shows nothing.
TEST(TheClose, ShowsALongRemovalInADialogWhoseButtonLeavesTheRest) {
    struct Case {
        const char* what;
        int files;
        int delayMilliseconds;
        bool click;  // the button, once 512 are done
        long long left;
    };
    const Case cases[] = {
        {"a long removal, left at 512", 2000, 0, true, 1488},
        {"a long removal to its end", 700, 0, false, 0},
        {"a removal of less than a second", 300, 1000, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        for (int n = 1; n <= c.files; ++n) WriteFile(dir / TestFileName(n), "");
        MainWindow window(dir.path());
        std::vector<QString> reports;
        window.SetReporter([&](const QString& message) { reports.push_back(message); });
        struct Step {
            bool visible;
            int value;
        };
        std::vector<Step> steps;
        window.SetCleanUpDialog(c.delayMilliseconds, [&](QProgressDialog& dialog) {
            steps.push_back({dialog.isVisible(), dialog.value()});
            EXPECT_EQ(dialog.maximum(), c.files);
            EXPECT_EQ(dialog.windowModality(), Qt::WindowModal);
            EXPECT_EQ(dialog.parentWidget(), &window);
            EXPECT_EQ(dialog.labelText(),
                      QStringLiteral("Removing %1 test files from %2…")
                          .arg(QLocale().toString(c.files), QString::fromStdString(dir.path())));
            if (c.click && dialog.value() >= 512) {
                QPushButton* button = dialog.findChild<QPushButton*>();
                ASSERT_NE(button, nullptr);
                EXPECT_EQ(button->text(), QStringLiteral("Leave the Rest"));
                QTest::mouseClick(button, Qt::LeftButton);
            }
        });
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        EXPECT_TRUE(window.close());

        ASSERT_FALSE(steps.empty());
        EXPECT_FALSE(steps.front().visible);  // before the first file
        EXPECT_EQ(steps.front().value, 0);
        const bool shown = c.delayMilliseconds == 0;
        for (std::size_t i = 1; i < steps.size(); ++i) {
            EXPECT_EQ(steps[i].visible, shown) << "step " << i;
            EXPECT_EQ(steps[i].value, static_cast<int>(i) * 256) << "step " << i;
        }
        EXPECT_EQ(static_cast<long long>(Names(dir.path()).size()), c.left);
        if (c.left > 0) {
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_EQ(reports.front().toStdString(),
                      "The removal of the test files was stopped: " + std::to_string(c.left) +
                          " test files of ours left, " + std::to_string(c.left) + " in " +
                          dir.path().string() + ".");
        } else {
            EXPECT_TRUE(reports.empty());
        }
    }
}

// The context line on screen, under the chart's figures.
QString ShownContext(MainWindow& window) {
    auto* chart = window.findChild<ChartControl*>("MSChart1");
    auto* context = chart ? qobject_cast<QCPTextElement*>(chart->plotLayout()->element(1, 0)) : nullptr;
    return context ? context->text() : QStringLiteral("(no context line)");
}

// Before any run the context line gives the size box's size, from the first
// settings (--size) and as the box is edited: "--size 0" once showed 2000.
TEST_F(MainWindowTest, BeforeTheFirstRunTheContextLineShowsTheSizeInTheBox) {
    struct Case {
        const char* first;  // SetFirstSettings' size; empty keeps the box's
        const char* typed;  // then typed into the box; nullptr for nothing
        const char* shown;
    };
    const Case cases[] = {
        {"", nullptr, "2000 KiB test files in "}, {"0", nullptr, "0 KiB test files in "},
        {"64", nullptr, "64 KiB test files in "}, {"-5", nullptr, "-5 KiB test files in "},
        {"0", "500", "500 KiB test files in "},   {"", "12abc", "12 KiB test files in "},
    };
    for (const Case& c : cases) {
        MainWindow fresh{dir.path()};
        fresh.SetFirstSettings(c.first, "", true);
        if (c.typed) fresh.findChild<QLineEdit*>("Size")->setText(c.typed);
        EXPECT_TRUE(ShownContext(fresh).startsWith(c.shown))
            << c.first << " / " << (c.typed ? c.typed : "") << ": " << ShownContext(fresh).toStdString();
        EXPECT_TRUE(fresh.Caption().context.startsWith(c.shown)) << fresh.Caption().context.toStdString();
    }
}

// The unbuffered choice shows in the context line beside the sync's, and
// only when it is made.
TEST_F(MainWindowTest, TheContextLineSaysWhenEachWriteGoesToTheSystemAtOnce) {
    EXPECT_TRUE(window.Caption().context.endsWith(" · through the page cache"))
        << window.Caption().context.toStdString();
    std::unique_ptr<QMenu> menu = window.ChartMenu();
    QAction* unbuffered = menu->actions()[2];
    ASSERT_EQ(unbuffered->text(), "Unbuffered 16-byte writes");
    EXPECT_TRUE(unbuffered->isCheckable());
    EXPECT_FALSE(unbuffered->isChecked());
    unbuffered->trigger();
    EXPECT_TRUE(window.CurrentRun().Unbuffered());
    EXPECT_TRUE(
        window.Caption().context.endsWith(" · through the page cache · one system call per 16-byte write"))
        << window.Caption().context.toStdString();
    // A long folder is elided in the middle on screen; the end stands.
    EXPECT_TRUE(
        ShownContext(window).endsWith(" · through the page cache · one system call per 16-byte write"))
        << ShownContext(window).toStdString();
    EXPECT_TRUE(window.ChartMenu()->actions()[2]->isChecked());
    window.ChartMenu()->actions()[2]->trigger();
    EXPECT_FALSE(window.CurrentRun().Unbuffered());
}

}  // namespace
}  // namespace zarvel
