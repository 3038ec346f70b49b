#include "app/qt_runtime_folder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>

#include <cstdlib>

namespace zarvel {

QtRuntimeFolder::QtRuntimeFolder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) return;
    // The name Qt gives it: the user's name, as the password database has it.
    const passwd* user = ::getpwuid(::geteuid());
    if (!user || !user->pw_name || !*user->pw_name) return;
    const std::string path = QDir::tempPath().toStdString() + "/runtime-" + user->pw_name;
    struct stat found;
    if (::lstat(path.c_str(), &found) == 0) return;  // there before us: not ours
    path_ = path;
}

void QtRuntimeFolder::Remove() {
    if (path_.empty()) return;
    ::rmdir(path_.c_str());  // fails, and leaves it, while anything is in it
    path_.clear();
}

}  // namespace zarvel
