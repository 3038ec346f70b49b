#include "app/session_settings.h"

#include <QApplication>
#include <QFileDialog>
#include <QSettings>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/main_window.h"
#include "planted_files.h"
#include "temp_dir.h"

namespace zarvel {
namespace {

namespace fs = std::filesystem;

// An environment variable set for one test.
class EnvironmentForTest {
public:
    EnvironmentForTest(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) previous_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~EnvironmentForTest() {
        if (previous_) {
            ::setenv(name_, previous_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    EnvironmentForTest(const EnvironmentForTest&) = delete;
    EnvironmentForTest& operator=(const EnvironmentForTest&) = delete;

private:
    const char* name_;
    std::optional<std::string> previous_;
};

// Picks `folder` in the next file dialog that shows, as a person would.
void PickInTheNextDialog(const QString& folder, bool& picked) {
    auto* poll = new QTimer(qApp);
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, folder, &picked] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        dialog->setDirectory(folder);
        static_cast<QDialog*>(dialog)->accept();  // as its Choose button does
        picked = true;
        poll->deleteLater();
    });
    poll->start();
}

// The file dialogs keep their history and last folder in Qt's user settings;
// while the session's settings live those go to a folder of their own, which
// goes with them, so nothing of a start is left for the next.
TEST(SessionSettings, AFileDialogLeavesNoSettingsBehind) {
    TempDir fresh;
    fs::create_directory(fresh / "home");
    fs::create_directory(fresh / "config");
    EnvironmentForTest home("HOME", (fresh / "home").string());
    EnvironmentForTest config("XDG_CONFIG_HOME", (fresh / "config").string());
    TempDir tests;
    const fs::path chosen = tests / "Messungen für März";
    fs::create_directory(chosen);

    QString settingsFile;
    {
        SessionSettings settings;
        settingsFile = QSettings(QSettings::UserScope, QStringLiteral("QtProject")).fileName();
        EXPECT_FALSE(settingsFile.startsWith(QString::fromStdString(fresh.path().string())))
            << settingsFile.toStdString();

        MainWindow window(tests.path());
        window.SetReporter([](const QString& message) { ADD_FAILURE() << message.toStdString(); });
        bool picked = false;
        PickInTheNextDialog(QString::fromStdString(chosen.string()), picked);
        window.ChooseTestFolder();
        ASSERT_TRUE(picked) << "no file dialog showed";
        // The dialog's name of the folder, converted to the bytes of the file system.
        EXPECT_EQ(window.CurrentRun().Folder(), chosen);
        EXPECT_TRUE(QFile::exists(settingsFile)) << "the dialog kept nothing: " << settingsFile.toStdString();
    }
    EXPECT_FALSE(QFile::exists(settingsFile)) << settingsFile.toStdString();
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(settingsFile).path()));
    EXPECT_EQ(TreeState(fresh.path()).size(), 3u) << "something was stored in HOME or XDG_CONFIG_HOME";
}

}  // namespace
}  // namespace zarvel
