#include "app/session_settings.h"

#include <QSettings>

namespace zarvel {
namespace {

// A path under a file that is no folder: every write of the settings fails
// there, silently, and nothing is kept.
const QString kNowhere = QStringLiteral("/dev/null/zarvel-settings");

void PutUserSettings(const QString& path) {
    for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
        QSettings::setPath(format, QSettings::UserScope, path);
    }
}

}  // namespace

SessionSettings::SessionSettings() { PutUserSettings(folder_.isValid() ? folder_.path() : kNowhere); }

void SessionSettings::Remove() {
    // A dialog closed after this would make the folder again.
    PutUserSettings(kNowhere);
    if (folder_.isValid()) folder_.remove();
}

}  // namespace zarvel
