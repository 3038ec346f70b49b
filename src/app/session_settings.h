#pragma once

#include <QTemporaryDir>

namespace zarvel {

// Qt's file dialogs keep their history, their last folder and their view in
// the user's settings (~/.config/QtProject.conf). Zarvel stores nothing
// between starts: while this lives, Qt's user settings go to a temporary
// folder of its own, removed with all it holds when this goes. Made before
// any dialog.
class SessionSettings {
public:
    SessionSettings();
    ~SessionSettings() { Remove(); }
    SessionSettings(const SessionSettings&) = delete;
    SessionSettings& operator=(const SessionSettings&) = delete;

    // Removes the folder now, as before the process ends by a signal.
    void Remove();

private:
    QTemporaryDir folder_{QDir::tempPath() + QStringLiteral("/zarvel-settings-XXXXXX")};
};

}  // namespace zarvel
