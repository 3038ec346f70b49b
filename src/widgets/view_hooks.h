#pragma once

#include <QString>

class QDialog;
class QWidget;
class QPushButton;
class QVBoxLayout;

#include <filesystem>
#include <functional>
#include <string>

namespace zarvel {

// What the windows that show the run's samples (Stalls…, Distribution…) ask
// of the main window: its file chooser and its reporter, so that their saves
// go where the chart's go and their errors are told as the chart's are, the
// test folder as the chooser's start, and the chart's context line.
struct ViewHooks {
    // Returns an empty path when the user cancels.
    std::function<std::filesystem::path(const QString& title, const std::filesystem::path& start)> chooseSave;
    std::function<void(const std::string& message)> report;
    std::function<std::filesystem::path()> folder;
    std::function<QString()> context;  // "2000 KiB test files in /home/me · … · through the page cache"
    // Which samples a view of a span of a run has, "in the span 14:03:12.3 to
    // 14:03:14.5", in place of "since Start"; none for the whole run.
    std::function<QString()> span = nullptr;
};

// What a view's heading says its samples are: `hooks.span`, else "since Start".
std::string SamplesWhere(const ViewHooks& hooks);

// Puts `view` beside `main` on the screen that holds `main`: to the right
// where it has room, else to the left, else where it covers the least of it;
// a view larger than the screen's free area is made as small as that first,
// so that every edge of it, its buttons too, can be reached.
void PlaceBeside(QWidget* view, const QWidget* main);

// Makes the view with `make` the first time, then brings it up to date and
// to the front.
template <typename View, typename Make>
void ShowView(View*& view, Make make) {
    if (!view) {
        view = make();
        PlaceBeside(view, view->parentWidget());
    }
    view->Refresh();
    view->show();
    view->raise();
    view->activateWindow();
}

// The row under a view: Copy and its save at the left, Close at the right,
// which hides the window as Escape does; added to `layout`. Each button is
// named as the tests find it; `save` may be none.
void AddViewButtons(QDialog* dialog, QVBoxLayout* layout, QPushButton* copy, QPushButton* save);

}  // namespace zarvel
