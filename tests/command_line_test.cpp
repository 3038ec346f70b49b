#include "app/command_line.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <vector>

#include "temp_dir.h"

namespace zarvel {
namespace {

namespace fs = std::filesystem;
using Action = CommandLine::Action;

// Runs the test from inside `folder`, for the relative names.
class InFolder {
public:
    explicit InFolder(const fs::path& folder) : previous_(fs::current_path()) { fs::current_path(folder); }
    ~InFolder() { fs::current_path(previous_); }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

private:
    fs::path previous_;
};

struct Case {
    const char* what;
    std::vector<std::string> arguments;  // after the program
    Action action;
    std::vector<std::string> fragments;  // all in the text
    Options options;                     // for Run
};

void Check(const Case& c) {
    SCOPED_TRACE(c.what);
    QStringList arguments{QStringLiteral("/usr/bin/zarvel")};
    for (const std::string& argument : c.arguments) arguments << QString::fromStdString(argument);
    const CommandLine line = ParseCommandLine(arguments);

    EXPECT_EQ(line.action, c.action) << line.text;
    for (const std::string& fragment : c.fragments) {
        EXPECT_NE(line.text.find(fragment), std::string::npos) << "no \"" << fragment << "\" in:\n"
                                                               << line.text;
    }
    switch (c.action) {
        case Action::Run:
            EXPECT_EQ(line.text, "");
            EXPECT_EQ(line.options.folder, c.options.folder);
            EXPECT_EQ(line.options.sync, c.options.sync);
            EXPECT_EQ(line.options.logPath, c.options.logPath);
            break;
        case Action::Print:
            ASSERT_FALSE(line.text.empty());
            EXPECT_EQ(line.text.back(), '\n');
            break;
        case Action::Fail:
            EXPECT_EQ(line.text.rfind("zarvel: ", 0), 0u) << line.text;
            ASSERT_FALSE(line.text.empty());
            EXPECT_EQ(line.text.back(), '\n');
            break;
    }
}

Options Wanted(const fs::path& folder, bool sync = false, const fs::path& logPath = {}) {
    return {folder, sync, logPath};
}

std::string CannotBeWritten(int code) {
    return std::string("cannot be written: ") + std::strerror(code) + " (error " + std::to_string(code) +
           ").";
}

TEST(ParseCommandLine, ReadsFoldersOptionsAndMistakes) {
    TempDir dir;
    const fs::path root = dir.path();
    fs::create_directory(root / "sub");
    fs::create_directory(root / "-dash");
    fs::create_directory(root / "with space, comma");
    WriteFile(root / "plain", "a file, not a folder");
    InFolder inside(root);

    const std::string missing = (root / "missing").string();
    const std::string plain = (root / "plain").string();
    const std::string folder = root.string();
    const Case cases[] = {
        {"no arguments", {}, Action::Run, {}, {}},
        {"a good folder", {folder}, Action::Run, {}, Wanted(root)},
        {"a folder with a trailing slash", {folder + "/"}, Action::Run, {}, Wanted(root)},
        {"a folder with blanks and a comma",
         {folder + "/with space, comma"},
         Action::Run,
         {},
         Wanted(root / "with space, comma")},
        {"a relative folder", {"sub"}, Action::Run, {}, Wanted(root / "sub")},
        {"a relative folder with dots", {"./sub/../sub/"}, Action::Run, {}, Wanted(root / "sub")},
        {"the current folder", {"."}, Action::Run, {}, Wanted(root)},
        {"a folder named like an option, after --", {"--", "-dash"}, Action::Run, {}, Wanted(root / "-dash")},
        {"a missing folder", {missing}, Action::Fail, {"The folder " + missing + " does not exist."}, {}},
        {"a relative missing folder, named absolute",
         {"missing"},
         Action::Fail,
         {missing, "does not exist"},
         {}},
        {"a folder under a file", {plain + "/sub"}, Action::Fail, {plain + "/sub does not exist."}, {}},
        {"a file given as folder", {plain}, Action::Fail, {plain + " is not a folder."}, {}},
        {"an empty folder name", {""}, Action::Fail, {"empty"}, {}},
        {"--sync", {"--sync"}, Action::Run, {}, Wanted({}, true)},
        {"--sync after the folder", {folder, "--sync"}, Action::Run, {}, Wanted(root, true)},
        {"--log FILE",
         {"--log", "/var/log/zarvel.csv"},
         Action::Run,
         {},
         Wanted({}, false, "/var/log/zarvel.csv")},
        {"--log=FILE", {"--log=/x/y.csv"}, Action::Run, {}, Wanted({}, false, "/x/y.csv")},
        {"--log with a relative FILE",
         {"--log", "logs/../z.csv"},
         Action::Run,
         {},
         Wanted({}, false, root / "z.csv")},
        {"everything",
         {"--sync", "sub", "--log", "z.csv"},
         Action::Run,
         {},
         Wanted(root / "sub", true, root / "z.csv")},
        {"--log without FILE", {"--log"}, Action::Fail, {"--log", "Usage: zarvel [options] [FOLDER]"}, {}},
        {"--log with an empty FILE", {"--log", ""}, Action::Fail, {"empty"}, {}},
        {"--log twice", {"--log", "a.csv", "--log", "b.csv"}, Action::Fail, {"One log at most"}, {}},
        {"an unknown option", {"--frobnicate"}, Action::Fail, {"frobnicate", "Usage: zarvel"}, {}},
        {"an unknown short option", {"-x", folder}, Action::Fail, {"'x'", "Usage: zarvel"}, {}},
        {"two folders",
         {folder, "sub"},
         Action::Fail,
         {"One folder at most", folder, "sub", "Usage: zarvel"},
         {}},
        {"--help",
         {"--help"},
         Action::Print,
         {"Usage: zarvel [options] [FOLDER]", "FOLDER", "--sync", "--log FILE", "-h, --help", "-v, --version",
          "page cache", "disk", "fsync", "home folder"},
         {}},
        {"-h", {"-h"}, Action::Print, {"Usage: zarvel", "--log FILE"}, {}},
        {"--help before any check of the folder", {missing, "--help"}, Action::Print, {"Usage: zarvel"}, {}},
        {"a bad option wins over --help", {"--help", "--frobnicate"}, Action::Fail, {"frobnicate"}, {}},
        {"--version", {"--version"}, Action::Print, {"zarvel " ZARVEL_VERSION "\n"}, {}},
        {"-v", {"-v"}, Action::Print, {"zarvel " ZARVEL_VERSION "\n"}, {}},
    };
    for (const Case& c : cases) Check(c);
}

TEST(ParseCommandLine, VersionIsTheProjectsAndNothingElse) {
    const CommandLine line = ParseCommandLine({QStringLiteral("zarvel"), QStringLiteral("--version")});
    EXPECT_EQ(line.text, "zarvel " ZARVEL_VERSION "\n");
    EXPECT_STRNE(ZARVEL_VERSION, "");
}

TEST(ParseCommandLine, ProgramOnlyOrNothingAtAllRuns) {
    EXPECT_EQ(ParseCommandLine({QStringLiteral("zarvel")}).action, Action::Run);
    EXPECT_EQ(ParseCommandLine({}).action, Action::Run);
}

// /proc/sys refuses to be written even by root: its folders are 0555 and the
// kernel checks those bits for root too (or the whole of it is read-only).
TEST(ParseCommandLine, RefusesAFolderNobodyMayWriteIn) {
    const fs::path folder = "/proc/sys";
    if (!fs::is_directory(folder)) GTEST_SKIP() << "no " << folder;
    ASSERT_NE(::access(folder.c_str(), W_OK), 0);
    const int code = errno;
    ASSERT_TRUE(code == EACCES || code == EROFS) << code;
    Check({"/proc/sys",
           {folder.string()},
           Action::Fail,
           {"The folder /proc/sys " + CannotBeWritten(code)},
           {}});
}

// Root may write in and enter any folder whatever its mode bits, so these rows
// hold for other users only.
TEST(ParseCommandLine, RefusesFoldersItsModeClosesToUs) {
    if (::geteuid() == 0) GTEST_SKIP() << "root passes every mode check";
    TempDir dir;
    const fs::path readOnly = dir / "read-only";
    const fs::path closed = dir / "closed";
    fs::create_directory(readOnly);
    fs::create_directory(closed);
    ::chmod(readOnly.c_str(), 0555);
    ::chmod(closed.c_str(), 0666);
    const Case cases[] = {
        {"a read-only folder",
         {readOnly.string()},
         Action::Fail,
         {"The folder " + readOnly.string() + " " + CannotBeWritten(EACCES)},
         {}},
        {"a folder we cannot enter",
         {closed.string()},
         Action::Fail,
         {"The folder " + closed.string() + " cannot be entered: " + std::strerror(EACCES)},
         {}},
    };
    for (const Case& c : cases) Check(c);
    ::chmod(readOnly.c_str(), 0755);
    ::chmod(closed.c_str(), 0755);
}

TEST(CheckTestFolder, AcceptsAWritableFolderAndNamesTheProblemOtherwise) {
    TempDir dir;
    WriteFile(dir / "plain", "");
    EXPECT_EQ(CheckTestFolder(dir.path()), std::nullopt);
    EXPECT_EQ(CheckTestFolder(dir / "gone"), "The folder " + (dir / "gone").string() + " does not exist.");
    EXPECT_EQ(CheckTestFolder(dir / "plain"), (dir / "plain").string() + " is not a folder.");
    EXPECT_NE(CheckTestFolder(""), std::nullopt);
}

}  // namespace
}  // namespace zarvel
