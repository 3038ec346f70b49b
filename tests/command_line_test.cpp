/*
 * Checks ParseCommandLine, which turns an argument vector, program name first, into a CommandLine:
 * an action of Run, Print or Fail, a text to show, and the Options of a run. It also checks
 * CheckTestFolder and HomeTestFolder on their own. Most tests walk a table of rows. Each row gets
 * a program name in front and is parsed; then either the options of an accepted row are compared,
 * or a fragment is looked for in the message of a refused one. Rows that name real folders or logs
 * build them in a TempDir, and InFolder and HomeForTest set the current folder and HOME for one
 * scope, so relative names and the home default resolve there. Tests that need the kernel's file
 * systems, a tmpfs mount or a user other than root skip themselves where these are missing.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <linux/magic.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "planted_files.h"
#include "small_tmpfs.h"
#include "temp_dir.h"

namespace zarvel {
namespace {

namespace fs = std::filesystem;
using Action = CommandLine::Action;

// Runs the test from inside `folder`, for the relative names.
class InFolder {
public:
    // Reads the current folder before changing it, so the destructor can return there; if
    // fs::current_path throws, the object never exists and the current folder is left as it was.
    explicit InFolder(const fs::path& folder) : previous_(fs::current_path()) { fs::current_path(folder); }
    ~InFolder() { fs::current_path(previous_); }
    // Copies are refused, since each copy would change back to the old folder when destroyed.
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

private:
    fs::path previous_;
};

// One row for Check: a label, the arguments after the program name, the action wanted, fragments
// that must all occur in the text, and the options a Run must produce; for Print and Fail the
// options stay default and are not compared.
struct Case {
    // Passed to SCOPED_TRACE, so every failure names its row.
    const char* what;
    std::vector<std::string> arguments;  // after the program
    Action action;
    std::vector<std::string> fragments;  // all in the text
    Options options;                     // for Run
};

// Parses one row and checks it in three steps: the action, then each fragment as a substring of
// the text, then what the action implies. ASSERTs inside return only from Check, so the calling
// loop goes on to the next row.
void Check(const Case& c) {
    SCOPED_TRACE(c.what);
    // The vector starts with a program name, as argv does, so the row's own arguments are parsed
    // from the second entry on.
    std::vector<std::string> arguments{"/usr/bin/zarvel"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const CommandLine line = ParseCommandLine(arguments);

    // The text is streamed on failure, so a wrong action shows the parser's message, for example a
    // Fail where a Run was wanted.
    EXPECT_EQ(line.action, c.action) << line.text;
    for (const std::string& fragment : c.fragments) {
        EXPECT_NE(line.text.find(fragment), std::string::npos) << "no \"" << fragment << "\" in:\n"
                                                               << line.text;
    }
    switch (c.action) {
        case Action::Run:
            // An accepted run carries no text, so any text here is a message that should not have
            // appeared.
            EXPECT_EQ(line.text, "");
            // Only these six fields are compared; sizes, counts, probe settings and logs to open
            // are checked by the tests below, with their own rows.
            EXPECT_EQ(line.options.folder, c.options.folder);
            EXPECT_EQ(line.options.sync, c.options.sync);
            EXPECT_EQ(line.options.unbuffered, c.options.unbuffered);
            EXPECT_EQ(line.options.noWindow, c.options.noWindow);
            EXPECT_EQ(line.options.logPath, c.options.logPath);
            EXPECT_EQ(line.options.kernelStacks, c.options.kernelStacks);
            break;
        case Action::Print:
            // The ASSERT comes first because back() on an empty string is undefined; a printed
            // help or version is whole lines ending in a newline.
            ASSERT_FALSE(line.text.empty());
            EXPECT_EQ(line.text.back(), '\n');
            break;
        case Action::Fail:
            // rfind from position 0 can only match at the start, so this is a starts-with test for
            // the program's prefix; the ASSERT below then guards back().
            EXPECT_EQ(line.text.rfind("zarvel: ", 0), 0u) << line.text;
            ASSERT_FALSE(line.text.empty());
            EXPECT_EQ(line.text.back(), '\n');
            break;
    }
}

// Builds the Options an accepted row should yield. An empty folder stands for no FOLDER given, as
// in Wanted({}, true) for a bare --sync, and an empty logPath stands for no --log; every other
// field keeps the default of Options.
Options Wanted(const fs::path& folder, bool sync = false, const fs::path& logPath = {}) {
    Options options;
    options.folder = folder;
    options.sync = sync;
    options.logPath = logPath;
    return options;
}

// Takes the Options by value and sets the flag, so it wraps Wanted: KernelStacks(Wanted(root,
// true), true) expects root, --sync, --kernel-stacks and --no-window. noWindow is set here because
// Check compares it too.
Options KernelStacks(Options options, bool noWindow = false) {
    options.kernelStacks = true;
    options.noWindow = noWindow;
    return options;
}

// Same shape as KernelStacks, for --unbuffered: Unbuffered(Wanted({}, true)) expects --sync and
// --unbuffered, with no folder and with the window.
Options Unbuffered(Options options, bool noWindow = false) {
    options.unbuffered = true;
    options.noWindow = noWindow;
    return options;
}

// Everything under `folder` but the folders' own times, which the check of a
// folder changes when it makes and removes its probe.
std::map<std::string, PathState> FilesIn(const fs::path& folder) {
    std::map<std::string, PathState> files = TreeState(folder);
    for (auto& [name, state] : files) {
        // Only the two times are cleared, so a folder that appears, vanishes or changes mode still
        // makes two maps differ, as does any change to a file.
        if (S_ISDIR(state.mode)) state.modifiedNs = state.changedNs = 0;
    }
    return files;
}

// Builds the tail the parser is expected to give for an errno: strerror's text, then the number.
// For EACCES on Linux this is "cannot be written: Permission denied (error 13)."
std::string CannotBeWritten(int code) {
    return std::string("cannot be written: ") + std::strerror(code) + " (error " + std::to_string(code) +
           ").";
}

TEST(ParseCommandLine, ReadsFoldersOptionsAndMistakes) {
    TempDir dir;
    const fs::path& root = dir.path();
    // Folders named like an option (-dash and a bare -) and one with a blank and a comma check
    // that names reach the parser as given; the plain file is the FOLDER that is not a folder.
    fs::create_directory(root / "sub");
    fs::create_directory(root / "-dash");
    fs::create_directory(root / "with space, comma");
    fs::create_directory(root / "-");
    WriteFile(root / "plain", "a file, not a folder");
    // From here on, relative names resolve against root. The row with "missing" expects the
    // message to name root/missing, and "--log z.csv" becomes root/z.csv. The destructor returns
    // to the old current folder when the test ends.
    InFolder inside(root);

    // The expected names are built from root's own text, so they match the absolute form the
    // parser prints.
    const std::string missing = (root / "missing").string();
    const std::string plain = (root / "plain").string();
    const std::string folder = root.string();
    // Worth tracing: "-sync" reads as the short options s, y, n and c. After "--", even "--sync"
    // is a FOLDER, and it fails as root/--sync. --log takes the next argument whatever it looks
    // like, so "--log --sync" logs to root/--sync. A bad option wins over --help, while --help
    // wins over a missing folder. A trailing slash and ./sub/../sub/ both reduce to the same
    // folder. A repeated --sync is taken, a repeated --log refused.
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
        {"--unbuffered", {"--unbuffered"}, Action::Run, {}, Unbuffered(Wanted({}))},
        {"--unbuffered with --sync",
         {"--sync", "--unbuffered"},
         Action::Run,
         {},
         Unbuffered(Wanted({}, true))},
        {"--unbuffered without a window",
         {"--no-window", "--unbuffered", folder},
         Action::Run,
         {},
         Unbuffered(Wanted(root), true)},
        {"--kernel-stacks", {"--kernel-stacks"}, Action::Run, {}, KernelStacks(Wanted({}))},
        {"--kernel-stacks without a window, with --sync",
         {"--no-window", "--sync", "--kernel-stacks", folder},
         Action::Run,
         {},
         KernelStacks(Wanted(root, true), true)},
        {"--kernel-stacks takes no value",
         {"--kernel-stacks=yes"},
         Action::Fail,
         {"Unexpected value after '--kernel-stacks'."},
         {}},
        {"--unbuffered takes no value",
         {"--unbuffered=yes"},
         Action::Fail,
         {"Unexpected value after '--unbuffered'."},
         {}},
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
        {"an unknown option",
         {"--frobnicate"},
         Action::Fail,
         {"Unknown option 'frobnicate'.", "Usage: zarvel"},
         {}},
        {"an unknown short option",
         {"-x", folder},
         Action::Fail,
         {"Unknown option 'x'.", "Usage: zarvel"},
         {}},
        {"two unknown options",
         {"--frob", folder, "-y"},
         Action::Fail,
         {"zarvel: Unknown options: frob, y.\nUsage: zarvel"},
         {}},
        {"a long option with one dash", {"-sync"}, Action::Fail, {"Unknown options: s, y, n, c."}, {}},
        {"a value for an option that takes none",
         {"--sync=yes"},
         Action::Fail,
         {"Unexpected value after '--sync'."},
         {}},
        {"--log=", {"--log="}, Action::Fail, {"The log's file name is empty."}, {}},
        {"--log without FILE, after a folder",
         {folder, "--log"},
         Action::Fail,
         {"Missing value after '--log'."},
         {}},
        {"--log takes the next argument, whatever it looks like",
         {"--log", "--sync"},
         Action::Run,
         {},
         Wanted({}, false, root / "--sync")},
        {"an option after --",
         {"--", "--sync"},
         Action::Fail,
         {root.string() + "/--sync does not exist."},
         {}},
        {"a folder named -", {"-"}, Action::Run, {}, Wanted(root / "-")},
        {"short options together", {"-hv"}, Action::Print, {"Usage: zarvel"}, {}},
        {"--sync twice", {"--sync", "--sync"}, Action::Run, {}, Wanted({}, true)},
        {"two folders",
         {folder, "sub"},
         Action::Fail,
         {"One folder at most", folder, "sub", "Usage: zarvel"},
         {}},
        {"--help",
         {"--help"},
         Action::Print,
         {"Usage: zarvel [options] [FOLDER]", "FOLDER", "--sync", "--unbuffered", "--log FILE", "-h, --help",
          "-v, --version", "page cache", "disk", "fsync", "home folder"},
         {}},
        {"-h", {"-h"}, Action::Print, {"Usage: zarvel", "--log FILE"}, {}},
        {"--help before any check of the folder", {missing, "--help"}, Action::Print, {"Usage: zarvel"}, {}},
        {"a bad option wins over --help", {"--help", "--frobnicate"}, Action::Fail, {"frobnicate"}, {}},
        {"--version", {"--version"}, Action::Print, {"zarvel " ZARVEL_VERSION "\n"}, {}},
        {"-v", {"-v"}, Action::Print, {"zarvel " ZARVEL_VERSION "\n"}, {}},
    };
    // Every row runs even after an earlier one fails, since Check's ASSERTs only leave Check.
    for (const Case& c : cases) Check(c);
}

// The settings' first contents and the run without a window: what each
// takes, and the mistakes, each said with what is accepted.
TEST(ParseCommandLine, ReadsTheSettingsAndTheRunWithoutAWindow) {
    // Rows list leading fields only: {{"--size=0"}, "", "0"} expects sizeText "0", with every
    // later field at its default, so keep, noWindow and json are false and count and seconds are
    // 0.
    struct TerminalCase {
        std::vector<std::string> arguments;
        std::string error;  // a part of the message; empty: accepted
        std::string sizeText = {}, widthText = {};
        bool keep = false, noWindow = false, json = false;
        long long count = 0;
        double seconds = 0;
    };
    // The ranges traced here: --size takes kilobytes from -33554432 to 33554431, so 33554432 is
    // one past the end; --width takes 0 to 32766; --count takes a whole number from 1, refusing
    // 2.5 and 12abc; --time takes more than 0. --count and --time exclude each other, each may be
    // given once, --count and --json need --no-window, and --width is refused with it.
    const TerminalCase cases[] = {
        {{"--size", "1", "--width", "20.5", "--keep"}, "", "1", "20.5", true},
        {{"--size=0"}, "", "0"},
        {{"--no-window"}, "", "", "", false, true},
        {{"--no-window", "--count", "1000", "--json", "--keep"}, "", "", "", true, true, true, 1000},
        {{"--no-window", "--time", "2.5", "--size", "64"}, "", "64", "", false, true, false, 0, 2.5},
        {{"--no-window", "--count", "0"},
         "--count cannot be \"0\": it takes a whole number of samples from 1."},
        {{"--no-window", "--count", "2.5"}, "--count cannot be \"2.5\""},
        {{"--no-window", "--count", "12abc"}, "--count cannot be \"12abc\""},
        {{"--no-window", "--time", "0"}, "--time cannot be \"0\": it takes a number of seconds above 0."},
        {{"--no-window", "--time", "-1"}, "--time cannot be \"-1\""},
        {{"--no-window", "--count", "5", "--time", "1"}, "--count and --time are two ways to end a run"},
        {{"--no-window", "--count", "5", "--count", "6"}, "--count was given 2 times."},
        {{"--count", "5"}, "--count is for a run without a window: add --no-window."},
        {{"--json"}, "--json is for a run without a window: add --no-window."},
        {{"--no-window", "--width", "300"},
         "--width is the width of the window's chart; --no-window has none."},
        {{"--size", "33554432"},
         "\"--size\" cannot be \"33554432\": it takes a number of kilobytes from -33554432 to 33554431 (0 or "
         "less writes empty files)."},
        {{"--no-window", "--size", "1e12"}, "\"--size\" cannot be \"1e12\""},
        {{"--width", "32767"},
         "\"--width\" cannot be \"32767\": it takes a number of samples from 0 to 32766."},
        {{"--width", "-1"}, "\"--width\" cannot be \"-1\""},
    };
    // Each row is parsed afresh, with "zarvel" as the program name.
    for (const TerminalCase& c : cases) {
        std::vector<std::string> arguments{"zarvel"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        std::string shown;
        // The arguments joined with blanks label any failure, since these rows carry no name of
        // their own.
        for (const std::string& argument : c.arguments) shown += argument + " ";
        CommandLine line = ParseCommandLine(arguments);
        // A refused row needs only its fragment somewhere in the text; the rest of the message is
        // not checked.
        if (!c.error.empty()) {
            EXPECT_EQ(line.action, Action::Fail) << shown;
            EXPECT_NE(line.text.find(c.error), std::string::npos) << shown << "\n" << line.text;
            continue;
        }
        // This ASSERT ends the whole test at the first accepted row that parses wrongly, since its
        // options would not be worth comparing.
        ASSERT_EQ(line.action, Action::Run) << shown << line.text;
        // sizeText and widthText hold the numbers as text: "20.5" is expected back as "20.5".
        EXPECT_EQ(line.options.sizeText, c.sizeText) << shown;
        EXPECT_EQ(line.options.widthText, c.widthText) << shown;
        EXPECT_EQ(line.options.keep, c.keep) << shown;
        EXPECT_EQ(line.options.noWindow, c.noWindow) << shown;
        EXPECT_EQ(line.options.json, c.json) << shown;
        EXPECT_EQ(line.options.count, c.count) << shown;
        EXPECT_EQ(line.options.seconds, c.seconds) << shown;
    }
}

// --stall-floor in every front end: a duration in seconds or with a unit,
// and the mistakes, each said with what is taken.
TEST(ParseCommandLine, ReadsTheStallFloor) {
    // floor is the stallFloor, in seconds, that an accepted row yields; refused rows leave it at
    // 0, and it is not read for them.
    struct FloorCase {
        std::vector<std::string> arguments;
        std::string error;  // a part of the message; empty: accepted
        double floor = 0;
    };
    // The tail shared by every refused value. Rows append it after the refused text, so the "abc"
    // row matches the whole message, from the option's name to its end.
    const std::string taken =
        "\": it takes a duration from 0 up to 3600 seconds, as seconds (0.002) or with a unit: 2ms, 500us, "
        "1.5s.";
    // Values are scaled by their unit: 1ms is 0.001, 500us is 0.0005, 1.5s is 1.5, and a bare
    // number is seconds. A blank between number and unit is taken ("2 ms"), but min is not a unit
    // here. Both ends, 0 and 3600, are taken; 3601, inf, negatives, empty text and a bare unit are
    // refused. The option is taken with the window, with --no-window and with --serve; without it
    // the value is kDefaultStallFloor.
    const FloorCase cases[] = {
        {{}, "", kDefaultStallFloor},
        {{"--stall-floor", "1ms"}, "", 0.001},
        {{"--stall-floor=500us"}, "", 0.0005},
        {{"--stall-floor", "500\xC2\xB5s"}, "", 0.0005},
        {{"--stall-floor", "0.002"}, "", 0.002},
        {{"--stall-floor", "2 ms"}, "", 0.002},
        {{"--stall-floor", "1.5s"}, "", 1.5},
        {{"--stall-floor", "0"}, "", 0.0},
        {{"--stall-floor", "3600"}, "", 3600.0},
        {{"--no-window", "--stall-floor", "10ms"}, "", 0.01},
        {{"--serve", "0", "--stall-floor", "5ms"}, "", 0.005},
        {{"--stall-floor", "abc"}, "--stall-floor cannot be \"abc" + taken},
        {{"--stall-floor", ""}, "--stall-floor cannot be \"" + taken},
        {{"--stall-floor", "-1ms"}, "--stall-floor cannot be \"-1ms" + taken},
        {{"--stall-floor", "1 min"}, "--stall-floor cannot be \"1 min" + taken},
        {{"--stall-floor", "ms"}, "--stall-floor cannot be \"ms" + taken},
        {{"--stall-floor", "3601"}, "--stall-floor cannot be \"3601" + taken},
        {{"--stall-floor", "inf"}, "--stall-floor cannot be \"inf" + taken},
        {{"--stall-floor", "1ms", "--stall-floor", "2ms"}, "--stall-floor was given 2 times."},
        {{"--stall-floor"}, "--stall-floor"},
    };
    for (const FloorCase& c : cases) {
        std::vector<std::string> arguments{"zarvel"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        std::string shown;
        for (const std::string& argument : c.arguments) shown += argument + " ";
        CommandLine line = ParseCommandLine(arguments);
        if (!c.error.empty()) {
            EXPECT_EQ(line.action, Action::Fail) << shown;
            EXPECT_NE(line.text.find(c.error), std::string::npos) << shown << "\n" << line.text;
            continue;
        }
        ASSERT_EQ(line.action, Action::Run) << shown << line.text;
        // The comparison is exact, so each accepted value must equal its literal bit for bit.
        EXPECT_EQ(line.options.stallFloor, c.floor) << shown;
    }
}

// --serve's address and port, its pacing, its folders and what it refuses.
TEST(ParseCommandLine, ReadsTheProbesAddressPacingAndFolders) {
    // Two real folders, since --serve checks each FOLDER it is given and can take several.
    TempDir dir;
    const fs::path a = dir.path() / "a", b = dir.path() / "b";
    fs::create_directory(a);
    fs::create_directory(b);
    // every defaults to 1.0, the interval a probe uses without --every, so most rows need not
    // spell it; address, port and folders are what an accepted row must match.
    struct ServeCase {
        std::vector<std::string> arguments;
        std::string error;  // a part of the message; empty: accepted
        std::string address = {};
        int port = 0;
        double every = 1.0;
        std::vector<fs::path> folders = {};
        bool json = false, sync = false;
        std::string sizeText = {};
        bool serveStalls = false;
    };
    // The accepted forms, which close each message for a bad --serve value; only the 65536 row
    // matches them in full.
    const std::string serveAccepts =
        "it takes [ADDRESS:]PORT, a port from 0 to 65535 on 127.0.0.1 or on ADDRESS, an IPv4 address or an "
        "IPv6 one in brackets: 9100, 0.0.0.0:9100, [::1]:9100.";
    const ServeCase cases[] = {
        {{"--serve", "9100"}, "", "127.0.0.1", 9100},
        {{"--serve=0"}, "", "127.0.0.1", 0},
        {{"--serve", "65535"}, "", "127.0.0.1", 65535},
        {{"--serve", "0.0.0.0:9100"}, "", "0.0.0.0", 9100},
        {{"--serve", "127.0.0.2:1"}, "", "127.0.0.2", 1},
        {{"--serve", "[::1]:9100"}, "", "::1", 9100},
        {{"--serve", "[::]:80"}, "", "::", 80},
        {{"--serve", "9100", "--every", "0.25", "--size", "64", "--sync", "--json", a.string(), b.string()},
         "",
         "127.0.0.1",
         9100,
         0.25,
         {a, b},
         true,
         true,
         "64"},
        {{"--serve", "9100", a.string()}, "", "127.0.0.1", 9100, 1.0, {a}},
        {{"--serve", "9100", "--serve-stalls"}, "", "127.0.0.1", 9100, 1.0, {}, false, false, "", true},
        {{"--serve-stalls"}, "--serve-stalls is for a probe: add --serve."},
        {{"--no-window", "--serve-stalls"}, "--serve-stalls is for a probe: add --serve."},
        {{"--serve", "1", "--serve-stalls=yes"}, "Unexpected value after '--serve-stalls'."},
        {{"--serve", "65536"}, "--serve cannot be \"65536\": " + serveAccepts},
        {{"--serve", "-1"}, "--serve cannot be \"-1\""},
        {{"--serve", ""}, "--serve cannot be \"\""},
        {{"--serve", "91a"}, "--serve cannot be \"91a\""},
        {{"--serve", "localhost:9100"}, "--serve cannot be \"localhost:9100\""},
        {{"--serve", "::1:9100"}, "--serve cannot be \"::1:9100\""},
        {{"--serve", "[::1]"}, "--serve cannot be \"[::1]\""},
        {{"--serve", "[::1]:"}, "--serve cannot be \"[::1]:\""},
        {{"--serve", "[127.0.0.1]:9100"}, "--serve cannot be \"[127.0.0.1]:9100\""},
        {{"--serve", "1.2.3:9100"}, "--serve cannot be \"1.2.3:9100\""},
        {{"--serve", "0000009100"}, "--serve cannot be \"0000009100\""},
        {{"--serve"}, "Missing value after '--serve'."},
        {{"--serve", "1", "--serve", "2"}, "--serve was given 2 times."},
        {{"--serve", "1", "--every", "0"},
         "--every cannot be \"0\": it takes a number of seconds above 0, up to 86400."},
        {{"--serve", "1", "--every", "-2"}, "--every cannot be \"-2\""},
        {{"--serve", "1", "--every", "86401"}, "--every cannot be \"86401\""},
        {{"--serve", "1", "--every", "1s"}, "--every cannot be \"1s\""},
        {{"--every", "1"}, "--every is for a probe: add --serve."},
        {{"--no-window", "--every", "1"}, "--every is for a probe: add --serve."},
        {{"--serve", "1", "--no-window"}, "--serve and --no-window are two ways to run without a window"},
        {{"--serve", "1", "--count", "5"}, "--count is not for --serve"},
        {{"--serve", "1", "--time", "5"}, "--time is not for --serve"},
        {{"--serve", "1", "--keep"}, "--keep is not for --serve"},
        {{"--serve", "1", "--width", "5"}, "--width is not for --serve"},
        {{"--serve", "1", "--log", "x.csv"}, "--log is not for --serve"},
        {{"--serve", "1", "--kernel-stacks"},
         "--kernel-stacks is for a run in the window or with --no-window, not for --serve."},
        {{"--serve", "1", "--size", "1e12"}, "\"--size\" cannot be \"1e12\""},
        {{"--serve", "1", a.string(), a.string() + "/"}, "The folder " + a.string() + " was given twice."},
        {{"--serve", "1", a.string(), (dir.path() / "missing").string()},
         "The folder " + (dir.path() / "missing").string() + " does not exist."},
        {{a.string(), b.string()}, "One folder at most, not 2"},
    };
    for (const ServeCase& c : cases) {
        std::vector<std::string> arguments{"zarvel"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        std::string shown;
        for (const std::string& argument : c.arguments) shown += argument + " ";
        const CommandLine line = ParseCommandLine(arguments);
        if (!c.error.empty()) {
            EXPECT_EQ(line.action, Action::Fail) << shown;
            EXPECT_NE(line.text.find(c.error), std::string::npos) << shown << "\n" << line.text;
            // Here every refusal is also checked to open with the program's prefix.
            EXPECT_EQ(line.text.rfind("zarvel: ", 0), 0u) << shown;
            continue;
        }
        ASSERT_EQ(line.action, Action::Run) << shown << line.text;
        // An accepted row is a probe, and a probe does not count as a --no-window run even though
        // it has no window.
        EXPECT_TRUE(line.options.serve) << shown;
        EXPECT_FALSE(line.options.noWindow) << shown;
        EXPECT_EQ(line.options.serveAddress, c.address) << shown;
        EXPECT_EQ(line.options.servePort, c.port) << shown;
        EXPECT_EQ(line.options.everySeconds, c.every) << shown;
        EXPECT_EQ(line.options.folders, c.folders) << shown;
        // folder mirrors the first of folders, so code that reads one folder sees the probe's
        // first; with none given, both are empty.
        EXPECT_EQ(line.options.folder, c.folders.empty() ? fs::path() : c.folders.front()) << shown;
        EXPECT_EQ(line.options.json, c.json) << shown;
        EXPECT_EQ(line.options.sync, c.sync) << shown;
        EXPECT_EQ(line.options.sizeText, c.sizeText) << shown;
        EXPECT_EQ(line.options.serveStalls, c.serveStalls) << shown;
    }
}

// The numbers of the command line read the same in every locale: the C form
// always, the locale's decimal comma too where it is not ambiguous, and what
// is no number is refused with the option's name (--size abc once ran with
// empty files, --size 12,5 in German with 12 kB files).
TEST(ParseCommandLine, ReadsNumbersInTheCFormAndTheLocalesComma) {
    // point is the decimal sign handed to ParseCommandLine in place of the locale's. stallFloor
    // defaults to kDefaultStallFloor because an accepted row yields that unless it sets
    // --stall-floor.
    struct NumberCase {
        std::vector<std::string> arguments;
        const char* point;  // the locale's decimal sign
        std::string error;  // a part of the message; empty: accepted
        std::string sizeText = {}, widthText = {};
        double stallFloor = kDefaultStallFloor;
        long long count = 0;
        double seconds = 0;
    };
    const std::string sizeTakes =
        "it takes a number of kilobytes from -33554432 to 33554431 (0 or less writes empty files).";
    // Numbers come out in the C form whatever the sign: with ",", both 12.5 and 12,5 give "12.5";
    // blanks are trimmed (" 64 " gives "64"), and 1e3 is written out as "1000". A comma is taken
    // only where the sign is a comma, so 12,5 under "." is refused, and 1.000,5 is refused even
    // under ",". --count takes no comma under either sign.
    const NumberCase cases[] = {
        {{"--size", "12.5"}, ".", "", "12.5"},
        {{"--size", "12.5"}, ",", "", "12.5"},
        {{"--size", "12,5"}, ",", "", "12.5"},
        {{"--size", " 64 "}, ",", "", "64"},
        {{"--size", "1e3"}, ",", "", "1000"},
        {{"--size", "12,5"}, ".", "\"--size\" cannot be \"12,5\": " + sizeTakes},
        {{"--size", "abc"}, ".", "\"--size\" cannot be \"abc\": " + sizeTakes},
        {{"--size", "abc"}, ",", "\"--size\" cannot be \"abc\""},
        {{"--size", "12abc"}, ".", "\"--size\" cannot be \"12abc\""},
        {{"--size", ""}, ".", "\"--size\" cannot be \"\""},
        {{"--size", "1.000,5"}, ",", "\"--size\" cannot be \"1.000,5\""},
        {{"--width", "20,5"}, ",", "", "", "20.5"},
        {{"--width", "abc"}, ",", "\"--width\" cannot be \"abc\": it takes a number of samples"},
        {{"--stall-floor", "0,5ms"}, ",", "", "", "", 0.0005},
        {{"--stall-floor", "0.5ms"}, ",", "", "", "", 0.0005},
        {{"--stall-floor", "0,5ms"}, ".", "--stall-floor cannot be \"0,5ms\""},
        {{"--no-window", "--time", "2,5"}, ",", "", "", "", kDefaultStallFloor, 0, 2.5},
        {{"--no-window", "--time", "2,5"}, ".", "--time cannot be \"2,5\""},
        {{"--no-window", "--count", "1000"}, ",", "", "", "", kDefaultStallFloor, 1000},
        {{"--no-window", "--count", "1,5"}, ",", "--count cannot be \"1,5\": it takes a whole number"},
        {{"--no-window", "--count", "1,000"}, ".", "--count cannot be \"1,000\""},
    };
    for (const NumberCase& c : cases) {
        std::vector<std::string> arguments{"zarvel"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        // The label names the sign too, since the same arguments appear under both signs.
        std::string shown = std::string("in \"") + c.point + "\": ";
        for (const std::string& argument : c.arguments) shown += argument + " ";
        // The sign is passed in, so each row can try "." or "," without the process's locale being
        // changed.
        const CommandLine line = ParseCommandLine(arguments, c.point);
        if (!c.error.empty()) {
            EXPECT_EQ(line.action, Action::Fail) << shown;
            EXPECT_NE(line.text.find(c.error), std::string::npos) << shown << "\n" << line.text;
            continue;
        }
        ASSERT_EQ(line.action, Action::Run) << shown << line.text;
        EXPECT_EQ(line.options.sizeText, c.sizeText) << shown;
        EXPECT_EQ(line.options.widthText, c.widthText) << shown;
        // EXPECT_DOUBLE_EQ allows a difference of a few units in the last place, where the exact
        // comparison in the stall-floor test allows none.
        EXPECT_DOUBLE_EQ(line.options.stallFloor, c.stallFloor) << shown;
        EXPECT_EQ(line.options.count, c.count) << shown;
        EXPECT_EQ(line.options.seconds, c.seconds) << shown;
    }
}

// Every option that a mode is not for is refused in it with the mode's
// words, and every one it is for is taken: the refusals come from the
// modes that the option table gives each option.
TEST(ParseCommandLine, EachModeRefusesTheOptionsNotForIt) {
    // mode holds the arguments that choose a mode, empty for the window. Each entry of refused and
    // taken is one option with its value, the option's name first.
    struct ModeCase {
        std::vector<std::string> mode;  // the arguments that choose it
        std::string refusal;            // after "--NAME"
        std::vector<std::vector<std::string>> refused, taken;
    };
    // A probe's refusal, the same wording for each option it refuses.
    const std::string probe =
        " is not for --serve: a probe deletes each file once it is timed, runs until it is stopped and has "
        "no "
        "chart or log.";
    // Three modes: a probe, the window, and the summary of a log without a window. The window
    // refuses --count, --time and --json but takes the other options of a run. Of the options
    // listed, the summary takes only --json and --stall-floor.
    const ModeCase cases[] = {
        {{"--serve", "0"},
         probe,
         {{"--log", "x.csv"}, {"--width", "5"}, {"--keep"}, {"--count", "5"}, {"--time", "5"}},
         {{"--sync"},
          {"--unbuffered"},
          {"--size", "1"},
          {"--json"},
          {"--every", "2"},
          {"--stall-floor", "2ms"}}},
        {{},
         " is for a run without a window: add --no-window.",
         {{"--count", "5"}, {"--time", "5"}, {"--json"}},
         {{"--sync"},
          {"--unbuffered"},
          {"--size", "1"},
          {"--width", "5"},
          {"--keep"},
          {"--stall-floor", "2ms"},
          {"--kernel-stacks"}}},
        {{"--no-window", "--open", "x.csv"},
         " is for a run, and --open with --no-window runs nothing: it summarises the logs.",
         {{"--sync"},
          {"--unbuffered"},
          {"--log", "y.csv"},
          {"--size", "1"},
          {"--keep"},
          {"--count", "5"},
          {"--time", "5"},
          {"--kernel-stacks"}},
         {{"--json"}, {"--stall-floor", "2ms"}}},
    };
    for (const ModeCase& c : cases) {
        // Each refused option follows its mode's arguments; option.front() is its name, and the
        // message must hold that name directly followed by the mode's words.
        for (const auto& option : c.refused) {
            std::vector<std::string> arguments{"zarvel"};
            arguments.insert(arguments.end(), c.mode.begin(), c.mode.end());
            arguments.insert(arguments.end(), option.begin(), option.end());
            const CommandLine line = ParseCommandLine(arguments, ".");
            EXPECT_EQ(line.action, Action::Fail) << option.front();
            EXPECT_NE(line.text.find(option.front() + c.refusal), std::string::npos) << line.text;
        }
        // A taken option may still end in Fail for another reason, such as a home folder that
        // takes no files. So only the absence of both refusal wordings is checked, not the action.
        for (const auto& option : c.taken) {
            std::vector<std::string> arguments{"zarvel"};
            arguments.insert(arguments.end(), c.mode.begin(), c.mode.end());
            arguments.insert(arguments.end(), option.begin(), option.end());
            const CommandLine line = ParseCommandLine(arguments, ".");
            EXPECT_EQ(line.text.find(" is not for "), std::string::npos) << option.front() << line.text;
            EXPECT_EQ(line.text.find(" is for a"), std::string::npos) << option.front() << line.text;
        }
    }
}

TEST(ParseCommandLine, VersionIsTheProjectsAndNothingElse) {
    const CommandLine line = ParseCommandLine({"zarvel", "--version"});
    // The text is exactly the name, the version and a newline; ZARVEL_VERSION is a string literal,
    // joined to "zarvel " at compile time.
    EXPECT_EQ(line.text, "zarvel " ZARVEL_VERSION "\n");
    // A non-empty version keeps the line from being the bare name.
    EXPECT_STRNE(ZARVEL_VERSION, "");
}

TEST(ParseCommandLine, ProgramOnlyOrNothingAtAllRuns) {
    EXPECT_EQ(ParseCommandLine({"zarvel"}).action, Action::Run);
    // An empty vector, without even a program name, also gives a Run.
    EXPECT_EQ(ParseCommandLine({}).action, Action::Run);
}

// The help as it has read since the first release, word for word.
TEST(ParseCommandLine, TheHelpIsTheSameText) {
    // The help is compared in full, so changing the wording of any option here means changing the
    // parser's text too; the first test's rows only look for fragments.
    EXPECT_EQ(ParseCommandLine({"zarvel", "--help"}).text,
              "Usage: zarvel [options] [FOLDER]\n"
              "       zarvel --no-window [--count N | --time SECONDS] [--json] [options] [FOLDER]\n"
              "       zarvel --no-window --open FILE [--open FILE] [--json]\n"
              "       zarvel --no-window --open FILE [--percentiles DURATION] [--hdr OUT]\n"
              "       zarvel --serve [ADDRESS:]PORT [--every SECONDS] [--web-config FILE] [--json] [options] "
              "[FOLDER...]\n"
              "       zarvel --no-window --fleet URL [--since DURATION] [--json]\n"
              "\n"
              "Writes a test file in 16-byte writes, times it, charts the time and\n"
              "starts over, until you stop it. The writes gather in the program's own\n"
              "1 MiB buffer, which goes to the system in one call when full: a 2000 kB\n"
              "file is two calls. With --unbuffered each write is a call of its own.\n"
              "\n"
              "Arguments:\n"
              "  FOLDER           Where the test files go; without it, your home folder.\n"
              "                   It must exist, and you must be able to write in it.\n"
              "                   With --serve, one or more.\n"
              "\n"
              "Options:\n"
              "  --sync           Flush each test file to the disk (fsync) after its last\n"
              "                   write and before its close, inside the timed interval.\n"
              "                   Without it a sample times how fast the system takes the\n"
              "                   file into its page cache in memory; with it, how fast the\n"
              "                   file reaches the disk.\n"
              "  --unbuffered     Hand each 16-byte write to the system at once, in a call of\n"
              "                   its own (128,000 calls for a 2000 kB file), instead of\n"
              "                   gathering the writes in the program's 1 MiB buffer.\n"
              "  --log FILE       Append every sample of every run to FILE as it is taken,\n"
              "                   one CSV line each: time,run,sample,seconds,size_kb,folder,sync,\n"
              "                   cpu_seconds,cpu_wait_seconds,asleep_seconds (the seconds of\n"
              "                   each sample working, waiting for a CPU and asleep),\n"
              "                   open_seconds,write_seconds,flush_seconds,close_seconds (its\n"
              "                   phases), delete_seconds (its file's delete, apart),\n"
              "                   reason (what an asleep stall waited for) and\n"
              "                   others (who else was writing around a stall).\n"
              "  --size KB        The size of each test file in kilobytes of 1024 bytes, as\n"
              "                   the window's size box takes it; 2000 without it.\n"
              "  --width SAMPLES  The width of the window's chart; 300 without it.\n"
              "  --keep           Keep each test file until the close instead of deleting it\n"
              "                   once it is timed.\n"
              "  --no-window      Run in the terminal, without a window or a display: a line\n"
              "                   a second, and a summary at the end (Ctrl+C ends the run).\n"
              "  --count N        With --no-window: end after N samples.\n"
              "  --time SECONDS   With --no-window: end after SECONDS seconds.\n"
              "  --json           With --no-window: the summary as one JSON object, and no\n"
              "                   line a second. With --serve: a summary a folder at the end,\n"
              "                   each one JSON object on a line.\n"
              "  --serve PORT     [ADDRESS:]PORT. Run as a probe for Prometheus, without a\n"
              "                   window: /metrics on ADDRESS (127.0.0.1 without it; an IPv6\n"
              "                   address in brackets, as [::1]:9100) at PORT (0: one the\n"
              "                   system picks, said on standard error), and one test file in\n"
              "                   each FOLDER in turn every --every seconds. SIGTERM ends it.\n"
              "  --every SECONDS  With --serve: one test file per folder every SECONDS; 1\n"
              "                   without it.\n"
              "  --stall-floor DURATION\n"
              "                   The least a stall takes, beside 10 times the run's 25th\n"
              "                   percentile: seconds (0.002) or with a unit (2ms, 500us);\n"
              "                   1ms without it, 0 for none.\n"
              "  --open FILE      Open a log that --log wrote: its CSV, that CSV compressed\n"
              "                   with zstd, or - for standard input. With --no-window: print\n"
              "                   the summary of each run in it and run nothing; given twice,\n"
              "                   then one table of the two side by side with their ratios\n"
              "                   (B / A). FILE#N is the N-th run in FILE alone, counted from\n"
              "                   1 in the order of the log; FILE alone compares all its runs\n"
              "                   as one. Without --no-window the window opens it.\n"
              "  --kernel-stacks  Record where the kernel put the measuring thread to sleep\n"
              "                   (an eBPF program on the scheduler; root, or CAP_BPF and\n"
              "                   CAP_PERFMON): each long sample's top kernel frames with\n"
              "                   their times, and the run's table of where it slept. Without\n"
              "                   the permission the run goes on without them.\n"
              "  --fleet URL      With --no-window: ask the Prometheus at URL\n"
              "                   (http://prometheus:9090) for the probes it scrapes and print\n"
              "                   them worst first: p50, p99, p99.9, stalls an hour by cause,\n"
              "                   errors and the file in progress; nothing is run.\n"
              "  --since DURATION\n"
              "                   With --fleet: the window asked about, a whole number and s,\n"
              "                   m, h, d or w (90m, 7d), from a minute to a year; 24h\n"
              "                   without it.\n"
              "  --web-config FILE\n"
              "                   With --serve: TLS and passwords as Prometheus's exporters\n"
              "                   read them (tls_server_config: cert_file, key_file;\n"
              "                   basic_auth_users: user: bcrypt hash). The probe then serves\n"
              "                   HTTPS only and answers 401 without a right password.\n"
              "  --percentiles DURATION\n"
              "                   With --no-window --open FILE: print the run's p50, p99,\n"
              "                   p99.9 and max over windows of DURATION (1s, 10s, 1min, from\n"
              "                   1ms up to a day) as CSV instead of the summary: a line a\n"
              "                   window that holds samples, its start and end as the log\n"
              "                   writes times, the count, then the figures in seconds.\n"
              "  --hdr OUT        With --no-window --open FILE: write the run's samples to OUT\n"
              "                   as an HdrHistogram interval log, one interval a second, the\n"
              "                   values in nanoseconds, beside the summary.\n"
              "  --serve-stalls   With --serve: also GET /stalls, the last 100 stalls as JSON\n"
              "                   with their reason and who else was writing around them.\n"
              "                   It names other users' processes to whoever reaches the\n"
              "                   port; without it /stalls is not found.\n"
              "  -h, --help       Show this help and exit.\n"
              "  -v, --version    Show the version and exit.\n");
}

// --open: the logs to summarise or compare without a window, or to review in
// the window; made absolute, "-" and a run's "#N" kept; what it refuses.
TEST(ParseCommandLine, ReadsTheLogsToOpen) {
    // Relative log names resolve against this folder, which the rows spell as here.
    TempDir dir;
    InFolder inside(dir.path());
    const std::string here = dir.path().string();
    // noWindow defaults to true, since most rows summarise; the window rows set it false.
    struct OpenCase {
        std::vector<std::string> arguments;
        std::string error;  // a part of the message; empty: accepted
        std::vector<fs::path> open = {};
        bool noWindow = true;
    };
    // A log's name is made absolute and its .. collapsed (/x/../b.csv.zst gives /b.csv.zst), while
    // a #N after it is kept (a.csv#2 gives here/a.csv#2). "-" stays as it is, with or without #2.
    // In the window, three logs and a FOLDER are taken. Without the window, at most two logs are
    // taken, standard input at most once, and no FOLDER; --count, --log, --sync and
    // --kernel-stacks are refused.
    const OpenCase cases[] = {
        {{"--no-window", "--open", "a.csv"}, "", {here + "/a.csv"}},
        {{"--no-window", "--open=a.csv#2", "--open", "/x/../b.csv.zst", "--json"},
         "",
         {here + "/a.csv#2", "/b.csv.zst"}},
        {{"--no-window", "--open", "-"}, "", {"-"}},
        {{"--no-window", "--open", "-#2", "--open", "a.csv"}, "", {"-#2", here + "/a.csv"}},
        {{"--open", "a.csv", here}, "", {here + "/a.csv"}, false},
        {{"--open", "a.csv", "--open", "b.csv", "--open", "c.csv"},
         "",
         {here + "/a.csv", here + "/b.csv", here + "/c.csv"},
         false},
        {{"--no-window", "--open", "a", "--open", "b", "--open", "c"},
         "--open was given 3 times: with --no-window it takes one log to summarise or two to compare."},
        {{"--no-window", "--open", "-", "--open", "-"}, "Standard input (-) can be opened once."},
        {{"--no-window", "--open", ""}, "The name of a log to open is empty."},
        {{"--no-window", "--open"}, "Missing value after '--open'."},
        {{"--no-window", "--open", "a.csv", "--count", "5"},
         "--count is for a run, and --open with --no-window runs nothing"},
        {{"--no-window", "--open", "a.csv", "--log", "b.csv"}, "--log is for a run"},
        {{"--no-window", "--open", "a.csv", "--sync"}, "--sync is for a run"},
        {{"--no-window", "--open", "a.csv", "--kernel-stacks"}, "--kernel-stacks is for a run"},
        {{"--no-window", "--open", "a.csv", here},
         "--open with --no-window runs nothing and takes no FOLDER, not " + here + "."},
        {{"--serve", "0", "--open", "a.csv"}, "--open is not for --serve"},
    };
    for (const OpenCase& c : cases) {
        std::vector<std::string> arguments{"zarvel"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        std::string shown;
        for (const std::string& argument : c.arguments) shown += argument + " ";
        const CommandLine line = ParseCommandLine(arguments);
        if (!c.error.empty()) {
            EXPECT_EQ(line.action, Action::Fail) << shown;
            EXPECT_NE(line.text.find(c.error), std::string::npos) << shown << "\n" << line.text;
            continue;
        }
        ASSERT_EQ(line.action, Action::Run) << shown << line.text;
        EXPECT_EQ(line.options.open, c.open) << shown;
        EXPECT_EQ(line.options.noWindow, c.noWindow) << shown;
    }
}

// --percentiles and --hdr: for the summary of one log only, a window's
// length as a duration, a file to write that is not the log read.
TEST(ParseCommandLine, ReadsThePercentilesWindowAndTheHdrLog) {
    TempDir dir;
    // Relative names for --open and --hdr resolve against the temporary folder.
    InFolder inside(dir.path());
    const std::string here = dir.path().string();
    // percentiles is empty when the option is absent; hdr is empty without --hdr and absolute with
    // it.
    struct ExportCase {
        std::vector<std::string> arguments;
        std::string error;  // a part of the message; empty: accepted
        std::optional<std::chrono::milliseconds> percentiles = std::nullopt;
        fs::path hdr = {};
    };
    using std::chrono::milliseconds;
    // The accepted forms, matched in full only by the "0" row.
    const std::string percentilesAccepts =
        "it takes the windows' length, from 1 ms up to a day in whole milliseconds, as seconds (10) or with "
        "a "
        "unit: 10s, 500ms, 1min, 1h.";
    // Durations are kept in milliseconds: 10s is 10000, 1min is 60000, 250ms is 250. 0 and 25h
    // fall outside 1 ms to a day, and 1.5ms is no whole millisecond. Both options need --no-window
    // and exactly one --open, and --percentiles refuses --json. --hdr is made absolute and is
    // refused when it names the log being read: ./a.csv against a.csv#2 is here/a.csv on both
    // sides once #2 is set aside.
    const ExportCase cases[] = {
        {{"--no-window", "--open", "a.csv", "--percentiles", "10s"}, "", milliseconds(10000)},
        {{"--no-window", "--open", "a.csv#2", "--percentiles=1min"}, "", milliseconds(60000)},
        {{"--no-window", "--open", "a.csv", "--percentiles", "250ms", "--hdr", "out.hlog"},
         "",
         milliseconds(250),
         here + "/out.hlog"},
        {{"--no-window", "--open", "-", "--hdr", "/x/../out.hlog", "--json"}, "", std::nullopt, "/out.hlog"},
        {{"--no-window", "--open", "a.csv", "--percentiles", "0"},
         "--percentiles cannot be \"0\": " + percentilesAccepts},
        {{"--no-window", "--open", "a.csv", "--percentiles", "25h"}, "--percentiles cannot be \"25h\""},
        {{"--no-window", "--open", "a.csv", "--percentiles", "1.5ms"}, "--percentiles cannot be \"1.5ms\""},
        {{"--no-window", "--open", "a.csv", "--percentiles", "ten"}, "--percentiles cannot be \"ten\""},
        {{"--no-window", "--open", "a.csv", "--percentiles", "-10s"}, "--percentiles cannot be \"-10s\""},
        {{"--no-window", "--open", "a.csv", "--percentiles", "1s", "--percentiles", "2s"},
         "--percentiles was given 2 times."},
        {{"--no-window", "--open", "a.csv", "--percentiles"}, "Missing value after '--percentiles'."},
        {{"--no-window", "--open", "a.csv", "--percentiles", "10s", "--json"},
         "--percentiles prints CSV, and --json a JSON summary: give one of them."},
        {{"--no-window", "--open", "a.csv", "--open", "b.csv", "--percentiles", "10s"},
         "--percentiles takes the samples of one log: give --open once."},
        {{"--no-window", "--open", "a.csv", "--open", "b.csv", "--hdr", "o.hlog"},
         "--hdr takes the samples of one log: give --open once."},
        {{"--no-window", "--percentiles", "10s"},
         "--percentiles is for the summary of a log: zarvel --no-window --open FILE --percentiles DURATION."},
        {{"--open", "a.csv", "--percentiles", "10s"}, "--percentiles is for the summary of a log"},
        {{"--open", "a.csv", "--hdr", "o.hlog"},
         "--hdr is for the summary of a log: zarvel --no-window --open FILE --hdr OUT."},
        {{"--serve", "0", "--hdr", "o.hlog"}, "--hdr is for the summary of a log"},
        {{"--no-window", "--open", "a.csv", "--hdr", ""},
         "The HdrHistogram log's file name (--hdr) is empty."},
        {{"--no-window", "--open", "a.csv#2", "--hdr", "./a.csv"},
         "--hdr " + here + "/a.csv is the log that --open reads: name another file to write."},
    };
    for (const ExportCase& c : cases) {
        std::vector<std::string> arguments{"zarvel"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        std::string shown;
        for (const std::string& argument : c.arguments) shown += argument + " ";
        const CommandLine line = ParseCommandLine(arguments);
        if (!c.error.empty()) {
            EXPECT_EQ(line.action, Action::Fail) << shown;
            EXPECT_NE(line.text.find(c.error), std::string::npos) << shown << "\n" << line.text;
            continue;
        }
        ASSERT_EQ(line.action, Action::Run) << shown << line.text;
        EXPECT_EQ(line.options.percentiles, c.percentiles) << shown;
        EXPECT_EQ(line.options.hdrPath, c.hdr) << shown;
    }
}

// Summarising logs needs no test folder: a home that takes no files is no matter.
TEST(ParseCommandLine, OpeningLogsWithoutAWindowChecksNoHomeFolder) {
    const char* old = ::getenv("HOME");
    // HOME is copied into a string, since the text that getenv returns may be overwritten by the
    // next setenv.
    const std::string previous = old ? old : "";
    ::setenv("HOME", "/proc", 1);
    // The kernel's file systems test shows /proc refused as a test folder, so with HOME there the
    // home default cannot serve a run. Parsing a summary and a plain run under it shows which of
    // the two looks at the home folder.
    const CommandLine summary = ParseCommandLine({"zarvel", "--no-window", "--open", "/x/a.csv"});
    const CommandLine run = ParseCommandLine({"zarvel", "--no-window"});
    // HOME is restored right after the two parses, so nothing else runs with it pointing at /proc.
    if (old) {
        ::setenv("HOME", previous.c_str(), 1);
    } else {
        ::unsetenv("HOME");
    }
    EXPECT_EQ(summary.action, Action::Run) << summary.text;
    EXPECT_EQ(run.action, Action::Fail);
}

// The bytes of a name are kept as they came, whatever the locale makes of
// them: a folder or a log whose name is not UTF-8 is that very folder or file.
TEST(ParseCommandLine, KeepsTheBytesOfNamesThatAreNotUtf8) {
    TempDir dir;
    const fs::path& root = dir.path();
    const std::string bad = "bad\xff\xfe";
    const std::string latin1 = "caf\xe9";  // "café" in ISO 8859-1
    fs::create_directory(root / bad);
    fs::create_directory(root / latin1);
    // The folders exist before the move into root, so the bare name given in the first row
    // resolves to a folder under root.
    InFolder inside(root);
    // Each row expects the bytes back unchanged: in the folder, in the log's path (also after =),
    // in the message for a folder that does not exist, and in the unknown option, which the
    // message quotes as the single byte given after --.
    const Case cases[] = {
        {"a folder", {bad}, Action::Run, {}, Wanted(root / bad)},
        {"a folder in Latin-1", {root.string() + "/" + latin1}, Action::Run, {}, Wanted(root / latin1)},
        {"a log", {"--log", bad + ".csv"}, Action::Run, {}, Wanted({}, false, root / (bad + ".csv"))},
        {"a log with =",
         {"--log=" + latin1 + "/x.csv"},
         Action::Run,
         {},
         Wanted({}, false, root / latin1 / "x.csv")},
        {"a folder that does not exist",
         {bad + "x"},
         Action::Fail,
         {"zarvel: The folder " + root.string() + "/" + bad + "x does not exist.\n"},
         {}},
        {"an unknown option", {"--\xff"}, Action::Fail, {"Unknown option '\xff'."}, {}},
    };
    for (const Case& c : cases) Check(c);
}

// HOME, or the temporary one of a test, set for one scope.
class HomeForTest {
public:
    // A null home unsets HOME; any other value is set, overwriting what was there. The old value
    // is read first, into an optional, so that an unset HOME is restored as unset rather than as
    // empty.
    explicit HomeForTest(const char* home) {
        if (const char* old = ::getenv("HOME")) previous_ = old;
        if (home) {
            ::setenv("HOME", home, 1);
        } else {
            ::unsetenv("HOME");
        }
    }
    // Restores what the constructor found, by the same choice between setting and unsetting.
    ~HomeForTest() {
        if (previous_) {
            ::setenv("HOME", previous_->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
    }
    HomeForTest(const HomeForTest&) = delete;
    HomeForTest& operator=(const HomeForTest&) = delete;

private:
    // Empty when HOME was unset at construction.
    std::optional<std::string> previous_;
};

TEST(HomeTestFolder, IsAbsoluteEvenWhenHomeIsNot) {
    TempDir dir;
    fs::create_directory(dir / "me");
    // Relative HOME values in the rows resolve against dir.
    InFolder inside(dir.path());
    struct Row {
        const char* home;
        fs::path wanted;
    };
    // HomeTestFolder makes a relative HOME absolute against the current folder and reduces it by
    // name: ./me/ and me/../me both give dir/me, "." gives dir itself, and /var/../tmp/ gives /tmp
    // with its trailing slash gone.
    const Row rows[] = {
        {"me", dir / "me"}, {"./me/", dir / "me"},    {"me/../me", dir / "me"},
        {".", dir.path()},  {"/var/../tmp/", "/tmp"},
    };
    for (const Row& row : rows) {
        // HOME is set for this iteration only; the destructor restores it before the next row.
        HomeForTest home(row.home);
        EXPECT_EQ(HomeTestFolder(), row.wanted) << row.home;
    }
    // With HOME unset, the test fixes no value for the result; it only requires the result to be
    // absolute.
    HomeForTest noHome(nullptr);
    EXPECT_TRUE(HomeTestFolder().is_absolute()) << HomeTestFolder();
}

// The log among the files a run in the test folder makes or removes: a run
// would overwrite it and the close delete it. Refused before anything is
// opened or made; the folders are compared by device and inode, not by name.
TEST(ParseCommandLine, RefusesALogThatARunInTheFolderWouldOverwriteOrDelete) {
    TempDir dir;
    const fs::path& root = dir.path();
    const fs::path folder = root / "F";
    fs::create_directory(folder);
    fs::create_directory(root / "G");
    // A second name for F: the row through to-F must be refused even though its path never spells
    // F.
    fs::create_directory_symlink(folder, root / "to-F");
    // A link to a test file of F that does not exist yet; a log named through it is refused all
    // the same.
    fs::create_symlink(folder / "tmp5.raw", root / "link.csv");
    // tmp1.raw exists and tmp2.raw does not, so both a present test file and one a run would make
    // later are tried.
    WriteFile(folder / "tmp1.raw", "");
    InFolder inside(root);
    // HOME is F, so a row without FOLDER is checked against F as the home folder.
    HomeForTest home(folder.c_str());

    const std::string f = folder.string();
    // The full refusal, with the log as the parser prints it and F's absolute name.
    auto refused = [&](const std::string& log) {
        return "zarvel: The log " + log + " would be one of the files that a run in the test folder " + f +
               " overwrites and its close deletes. Name another log, or another folder.\n";
    };
    // Refused: tmp1, tmp2 and tmp7.raw, .zarvel.lock and .zarvel-warm-up.raw inside the folder a
    // run uses, whether that is FOLDER or the home folder. Taken: the same name in another folder,
    // F's test file when FOLDER is G, another name in F, and tmp01.raw. The link rows expect the
    // log named by the path given, not by the target's.
    const Case cases[] = {
        {"a test file", {"--log", "F/tmp1.raw", "F"}, Action::Fail, {refused(f + "/tmp1.raw")}, {}},
        {"a test file not made yet",
         {"--log", "F/tmp2.raw", "F"},
         Action::Fail,
         {refused(f + "/tmp2.raw")},
         {}},
        {"the lock file", {"--log", "F/.zarvel.lock", "F"}, Action::Fail, {refused(f + "/.zarvel.lock")}, {}},
        {"the warm-up file",
         {"--log=F/.zarvel-warm-up.raw", "F"},
         Action::Fail,
         {refused(f + "/.zarvel-warm-up.raw")},
         {}},
        {"the folder through a link",
         {"--log", "to-F/tmp3.raw", "F"},
         Action::Fail,
         {"The log " + root.string() + "/to-F/tmp3.raw would be one"},
         {}},
        {"a link to a test file",
         {"--log", "link.csv", "F"},
         Action::Fail,
         {"The log " + root.string() + "/link.csv"},
         {}},
        {"a test file in the home folder, with no FOLDER",
         {"--log", "F/tmp7.raw"},
         Action::Fail,
         {refused(f + "/tmp7.raw")},
         {}},
        {"a test file of another folder",
         {"--log", "G/tmp1.raw", "F"},
         Action::Run,
         {},
         Wanted(folder, false, root / "G/tmp1.raw")},
        {"the home folder's test file with another FOLDER",
         {"--log", "F/tmp1.raw", "G"},
         Action::Run,
         {},
         Wanted(root / "G", false, folder / "tmp1.raw")},
        {"another name in the folder",
         {"--log", "F/samples.csv", "F"},
         Action::Run,
         {},
         Wanted(folder, false, folder / "samples.csv")},
        {"a name like ours",
         {"--log", "F/tmp01.raw", "F"},
         Action::Run,
         {},
         Wanted(folder, false, folder / "tmp01.raw")},
    };
    // The tree is captured before parsing and compared after, so refusing logs and checking
    // folders must leave no file made, removed or changed; folder times are left out, as FilesIn
    // does.
    const auto before = FilesIn(root);
    for (const Case& c : cases) Check(c);
    EXPECT_EQ(FilesIn(root), before);
}

// The kernel's own file systems take no test files, whoever asks: root may
// create files in some of them, but what they hold are the kernel's tables.
TEST(ParseCommandLine, RefusesTheKernelsFileSystems) {
    // The folder to try, the f_type its file system must have, and the name the message gives that
    // file system.
    struct Row {
        const char* folder;
        long magic;
        const char* name;
    };
    // A row counts only where its folder has that type; a container, for one, may have no cgroup2
    // at /sys/fs/cgroup.
    const Row rows[] = {
        {"/proc", PROC_SUPER_MAGIC, "proc"},        {"/proc/sys", PROC_SUPER_MAGIC, "proc"},
        {"/proc/self", PROC_SUPER_MAGIC, "proc"},   {"/sys", SYSFS_MAGIC, "sysfs"},
        {"/sys/kernel", SYSFS_MAGIC, "sysfs"},      {"/sys/fs/cgroup", CGROUP2_SUPER_MAGIC, "cgroup2"},
        {"/dev/pts", DEVPTS_SUPER_MAGIC, "devpts"},
    };
    int checked = 0;
    for (const Row& row : rows) {
        struct statfs found {};
        // A failed statfs or another type skips the row instead of failing it, since the expected
        // message names the type.
        if (::statfs(row.folder, &found) != 0 || found.f_type != row.magic) continue;
        ++checked;
        // The refusal names the folder and the file system, and Check also requires the Fail
        // prefix and the closing newline.
        Check({row.folder,
               {row.folder},
               Action::Fail,
               {std::string("zarvel: The folder ") + row.folder +
                " cannot take test files: it is in the kernel's " + row.name +
                " file system, not on a disk.\n"},
               {}});
        // No entry whose name starts with .zarvel may be found in the folder, so the refusal left
        // nothing of its own there.
        for (const auto& entry : fs::directory_iterator(row.folder)) {
            EXPECT_FALSE(entry.path().filename().native().starts_with(".zarvel")) << entry.path();
        }
    }
    // A test that checked no row is marked skipped rather than passed.
    if (checked == 0) GTEST_SKIP() << "neither /proc nor /sys is mounted here";
}

// A folder whose checks of the mode pass but that takes no new file: read
// only, or with no inode left. Mounted as root in a namespace of our own.
TEST(ParseCommandLine, RefusesAFolderThatTakesNoNewFile) {
    // options are the tmpfs mount options, flags the mount flags, and code the errno the refusal
    // must quote.
    struct Row {
        const char* what;
        const char* options;
        unsigned long flags;
        int code;
    };
    // Both folders pass the mode checks. The first is mounted read only, so a create gives EROFS.
    // The second allows one inode, and the test expects the create to fail with ENOSPC.
    const Row rows[] = {
        {"a read-only file system", "size=64k", MS_RDONLY, EROFS},
        {"no inode left", "size=64k,nr_inodes=1", 0, ENOSPC},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SmallTmpfs disk(row.options, row.flags);
        // GTEST_SKIP leaves the whole test, rows not yet run included, when the mount could not be
        // made.
        if (!disk.Mounted()) GTEST_SKIP() << "mounting a tmpfs takes root and a mount namespace";
        Check({row.what,
               {disk.path().string()},
               Action::Fail,
               {"The folder " + disk.path().string() + " " + CannotBeWritten(row.code)},
               {}});
        // The refused check must leave the small file system as empty as it found it.
        EXPECT_TRUE(fs::is_empty(disk.path()));
    }
}

// Root may write in and enter any folder whatever its mode bits, so these rows
// hold for other users only.
TEST(ParseCommandLine, RefusesFoldersItsModeClosesToUs) {
    // Root is skipped because it passes both mode checks below.
    if (::geteuid() == 0) GTEST_SKIP() << "root passes every mode check";
    TempDir dir;
    const fs::path readOnly = dir / "read-only";
    const fs::path closed = dir / "closed";
    fs::create_directory(readOnly);
    fs::create_directory(closed);
    ::chmod(readOnly.c_str(), 0555);
    ::chmod(closed.c_str(), 0666);
    // The modes set above: 0555 takes away write permission and 0666 takes away search permission,
    // so the first folder is refused as not writable and the second as not enterable, each with
    // its own message.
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
    // Check's ASSERTs leave only Check, so the chmod calls that put both modes back to 0755 run
    // whatever the rows give.
    for (const Case& c : cases) Check(c);
    ::chmod(readOnly.c_str(), 0755);
    ::chmod(closed.c_str(), 0755);
}

// CheckTestFolder returns no value for a usable folder and otherwise the bare reason, without the
// prefix and newline that ParseCommandLine's messages carry.
TEST(CheckTestFolder, AcceptsAWritableFolderAndNamesTheProblemOtherwise) {
    TempDir dir;
    WriteFile(dir / "plain", "");
    EXPECT_EQ(CheckTestFolder(dir.path()), std::nullopt);
    EXPECT_EQ(Names(dir.path()), std::set<std::string>{"plain"});  // the probe is gone again
    EXPECT_EQ(CheckTestFolder(dir / "gone"), "The folder " + (dir / "gone").string() + " does not exist.");
    EXPECT_EQ(CheckTestFolder(dir / "plain"), (dir / "plain").string() + " is not a folder.");
    // An empty path is refused; only that some message comes back is checked.
    EXPECT_NE(CheckTestFolder(""), std::nullopt);
}

// The probe's name is taken by a file of someone's: it is left as it is, and
// the folder is still taken.
TEST(CheckTestFolder, LeavesAFileAtTheProbesNameAlone) {
    TempDir dir;
    // Plants files at .zarvel-probe-PID-0, -1 and -2, names built from this process's id and an
    // attempt number.
    for (int attempt = 0; attempt < 3; ++attempt) {
        WriteFile(dir / (".zarvel-probe-" + std::to_string(::getpid()) + "-" + std::to_string(attempt)),
                  "someone's");
    }
    const auto before = FilesIn(dir.path());
    // The check still accepts the folder, and the tree compares equal after it, so the planted
    // files keep their names, contents and times.
    EXPECT_EQ(CheckTestFolder(dir.path()), std::nullopt);
    EXPECT_EQ(FilesIn(dir.path()), before);
}

}  // namespace
}  // namespace zarvel
