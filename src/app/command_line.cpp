#include "app/command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

namespace zarvel {
namespace {

constexpr const char* kUsage = "Usage: zarvel [options] [FOLDER]\n";

struct OptionEntry {
    QStringList names;
    QString valueName;  // empty: the option takes no value
    std::string help;   // lines after the first are indented under it
};

enum OptionIndex { kSync, kLog, kHelp, kVersion };

const std::vector<OptionEntry>& OptionTable() {
    static const std::vector<OptionEntry> table = {
        {{QStringLiteral("sync")},
         {},
         "Flush each test file to the disk (fsync) after its last\n"
         "write and before its close, inside the timed interval.\n"
         "Without it a sample times how fast the system takes the\n"
         "file into its page cache in memory; with it, how fast the\n"
         "file reaches the disk."},
        {{QStringLiteral("log")},
         QStringLiteral("FILE"),
         "Append every sample of every run to FILE as it is taken,\n"
         "one CSV line each: time,run,sample,seconds,size_kb,folder,sync."},
        {{QStringLiteral("h"), QStringLiteral("help")}, {}, "Show this help and exit."},
        {{QStringLiteral("v"), QStringLiteral("version")}, {}, "Show the version and exit."},
    };
    return table;
}

std::string OptionNames(const OptionEntry& entry) {
    std::string names;
    for (const QString& name : entry.names) {
        if (!names.empty()) names += ", ";
        names += name.size() == 1 ? "-" : "--";
        names += name.toStdString();
    }
    if (!entry.valueName.isEmpty()) {
        names += ' ';
        names += entry.valueName.toStdString();
    }
    return names;
}

void AppendColumns(std::string& text, const std::string& left, std::size_t width, const std::string& right) {
    const std::string indent(2 + width + 2, ' ');
    text += "  " + left + std::string(width - left.size() + 2, ' ');
    for (char c : right) {
        text += c;
        if (c == '\n') text += indent;
    }
    text += '\n';
}

std::string HelpText() {
    std::size_t width = std::string("FOLDER").size();
    for (const OptionEntry& entry : OptionTable()) width = std::max(width, OptionNames(entry).size());

    std::string text = kUsage;
    text +=
        "\n"
        "Writes a test file as many 16-byte writes, times it, charts the time\n"
        "and starts over, until you stop it.\n"
        "\n"
        "Arguments:\n";
    AppendColumns(text, "FOLDER", width,
                  "Where the test files go; without it, your home folder.\n"
                  "It must exist, and you must be able to write in it.");
    text += "\nOptions:\n";
    for (const OptionEntry& entry : OptionTable()) AppendColumns(text, OptionNames(entry), width, entry.help);
    return text;
}

CommandLine Failure(const std::string& problem) {
    return {CommandLine::Action::Fail, "zarvel: " + problem + "\n", {}};
}

CommandLine UsageFailure(const std::string& problem) {
    return {
        CommandLine::Action::Fail, "zarvel: " + problem + "\n" + kUsage + "zarvel --help tells more.\n", {}};
}

std::string SystemError(int code) {
    return std::string(std::strerror(code)) + " (error " + std::to_string(code) + ").";
}

std::filesystem::path PathFromArgument(const QString& argument) {
    return std::filesystem::path(QFile::encodeName(argument).toStdString());
}

}  // namespace

std::filesystem::path AbsolutePath(const std::filesystem::path& path, std::error_code& error) {
    std::filesystem::path absolute = std::filesystem::absolute(path, error).lexically_normal();
    if (!absolute.has_filename() && absolute != absolute.root_path()) absolute = absolute.parent_path();
    return absolute;
}

CommandLine ParseCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    std::vector<QCommandLineOption> options;
    for (const OptionEntry& entry : OptionTable()) {
        options.emplace_back(entry.names);
        if (!entry.valueName.isEmpty()) options.back().setValueName(entry.valueName);
        parser.addOption(options.back());
    }
    parser.addPositionalArgument(QStringLiteral("FOLDER"), QString(), QStringLiteral("[FOLDER]"));

    // The parser takes the first argument for the program and wants one.
    const QStringList withProgram = arguments.isEmpty() ? QStringList{QStringLiteral("zarvel")} : arguments;
    if (!parser.parse(withProgram)) return UsageFailure(parser.errorText().toStdString());
    if (parser.isSet(options[kHelp])) return {CommandLine::Action::Print, HelpText(), {}};
    if (parser.isSet(options[kVersion]))
        return {CommandLine::Action::Print, "zarvel " ZARVEL_VERSION "\n", {}};

    const QStringList folders = parser.positionalArguments();
    if (folders.size() > 1) {
        return UsageFailure("One folder at most, not " + std::to_string(folders.size()) + ": " +
                            folders.join(QStringLiteral(", ")).toStdString() + ".");
    }

    CommandLine result;
    result.options.sync = parser.isSet(options[kSync]);

    const QStringList logs = parser.values(options[kLog]);
    if (logs.size() > 1)
        return UsageFailure("One log at most: --log was given " + std::to_string(logs.size()) + " times.");
    if (logs.size() == 1) {
        if (logs.front().isEmpty()) return UsageFailure("The log's file name is empty.");
        std::error_code absoluteError;
        result.options.logPath = AbsolutePath(PathFromArgument(logs.front()), absoluteError);
        if (absoluteError) {
            return Failure("Could not find the current folder for the log " + logs.front().toStdString() +
                           ": " + SystemError(absoluteError.value()));
        }
    }

    if (folders.size() == 1) {
        if (folders.front().isEmpty()) return UsageFailure("The folder's name is empty.");
        std::error_code absoluteError;
        result.options.folder = AbsolutePath(PathFromArgument(folders.front()), absoluteError);
        if (absoluteError) {
            return Failure("Could not find the current folder for " + folders.front().toStdString() + ": " +
                           SystemError(absoluteError.value()));
        }
        if (auto folderError = CheckTestFolder(result.options.folder)) return Failure(*folderError);
    }
    return result;
}

std::optional<std::string> CheckTestFolder(const std::filesystem::path& folder) {
    if (folder.empty()) return "No folder was named.";
    const std::string name = folder.string();
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return "The folder " + name + " does not exist.";
        return "The folder " + name + " cannot be reached: " + SystemError(errno);
    }
    if (!S_ISDIR(status.st_mode)) return name + " is not a folder.";
    if (::access(folder.c_str(), W_OK) != 0)
        return "The folder " + name + " cannot be written: " + SystemError(errno);
    if (::access(folder.c_str(), X_OK) != 0)
        return "The folder " + name + " cannot be entered: " + SystemError(errno);
    return std::nullopt;
}

}  // namespace zarvel
