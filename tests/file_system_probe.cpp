// What FindFileSystem says about each folder on the command line, one
// "key=value" line a field and an empty line after each folder, for
// file_system_findmnt_test.sh to hold against findmnt and lsblk.
#include <cstdio>
#include <string>

#include "engine/files/file_system.h"

namespace {

void Print(const char* key, const std::string& value) { std::printf("%s=%s\n", key, value.c_str()); }

}  // namespace

int main(int argc, char* argv[]) {
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        zarvel::FileSystemLookup lookup = zarvel::FindFileSystem(argv[i]);
        if (!lookup.fileSystem) {
            std::fprintf(stderr, "%s\n", lookup.error.c_str());
            status = 1;
            continue;
        }
        const zarvel::FileSystem& found = *lookup.fileSystem;
        Print("folder", argv[i]);
        Print("type", found.type);
        Print("target", found.mountPoint.string());
        Print("source", found.source);
        Print("root", found.root);
        Print("majmin", std::to_string(found.major) + ":" + std::to_string(found.minor));
        if (found.device) {
            Print("name", found.device->name);
            Print("disk", found.device->disk);
            Print("model", found.device->model);
            Print("bytes", std::to_string(found.device->bytes));
            Print("disk_bytes", std::to_string(found.device->diskBytes));
            Print("rotational", !found.device->rotational ? "" : *found.device->rotational ? "1" : "0");
        }
        Print("short", found.ShortText());
        Print("full", found.FullText());
        std::printf("\n");
    }
    return status;
}
