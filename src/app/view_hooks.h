#pragma once

#include <QString>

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
    std::function<QString()> context;  // "2000 kB test files in /home/me · … · through the page cache"
};

}  // namespace zarvel
