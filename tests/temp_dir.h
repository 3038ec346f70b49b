#pragma once

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include <errno.h>
#include <string>

#include <stdlib.h>

namespace zarvel {

// A fresh directory, removed with everything in it at the end of the test.
class TempDir {
public:
    // In the system's temporary folder, or in `parent`.
    explicit TempDir(const std::filesystem::path& parent = std::filesystem::temp_directory_path()) {
        std::string pattern = (parent / "zarvel-test-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// The names in `folder`, links and all, without following any.
inline std::set<std::string> Names(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename());
    return names;
}

// Where no file can be opened, in `dir`, and the errno an open there gives: a
// folder that is not there, a file taken for a folder, and a folder itself.
// Makes "plain", a file, and "folder" in `dir`.
struct Unopenable {
    std::filesystem::path path;
    int code;
};
inline std::vector<Unopenable> UnopenablePlaces(const std::filesystem::path& dir);

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::filesystem::path& path, const std::string& contents) {
    std::ofstream(path, std::ios::binary) << contents;
}

inline std::vector<Unopenable> UnopenablePlaces(const std::filesystem::path& dir) {
    WriteFile(dir / "plain", "a file, not a folder");
    std::filesystem::create_directory(dir / "folder");
    return {
        {dir / "missing" / "samples.csv", ENOENT},
        {dir / "plain" / "samples.csv", ENOTDIR},
        {dir / "folder", EISDIR},
    };
}

// What SaveFile says when the system refuses `path` with `code`.
inline std::string SaveMessage(const std::filesystem::path& path, int code) {
    return "Could not save " + path.string() + ": " + std::strerror(code) + " (error " +
           std::to_string(code) + ").";
}

}  // namespace zarvel
