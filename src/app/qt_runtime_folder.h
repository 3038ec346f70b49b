#pragma once

#include <string>

namespace zarvel {

// Without XDG_RUNTIME_DIR, Qt's platforms make a runtime folder of their own
// in the temporary folder (TMPDIR/runtime-USER) and leave it. Made before the
// application, this notes whether that folder was there; Remove, or its end,
// removes it again when this process made it and nothing is left in it (another
// Qt program's files keep it).
class QtRuntimeFolder {
public:
    QtRuntimeFolder();
    ~QtRuntimeFolder() { Remove(); }
    QtRuntimeFolder(const QtRuntimeFolder&) = delete;
    QtRuntimeFolder& operator=(const QtRuntimeFolder&) = delete;

    // As before the process ends by a signal.
    void Remove();

private:
    std::string path_;  // empty: none of ours to remove
};

}  // namespace zarvel
