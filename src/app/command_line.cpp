#include "app/command_line.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstring>
#include <string_view>
#include <variant>

#include "app/fleet_query.h"
#include "base/decimal_text.h"
#include "base/duration_text.h"
#include "base/number.h"
#include "base/retry.h"
#include "base/system_error_text.h"
#include "engine/files/folder_checks.h"
#include "engine/files/own_files.h"
#include "engine/files/test_files.h"
#include "engine/run/run_plan.h"
#include "report/fleet_table.h"
#include "report/log_format.h"
#include "report/log_reader.h"
#include "report/window_percentiles.h"

namespace zarvel {
namespace {

constexpr const char* kUsage =
    "Usage: zarvel [options] [FOLDER]\n"
    "       zarvel --no-window [--count N | --time SECONDS] [--json] [options] [FOLDER]\n"
    "       zarvel --no-window --open FILE [--open FILE] [--json]\n"
    "       zarvel --no-window --open FILE [--percentiles DURATION] [--hdr OUT]\n"
    "       zarvel --serve [ADDRESS:]PORT [--every SECONDS] [--web-config FILE] [--json] [options] "
    "[FOLDER...]\n"
    "       zarvel --no-window --fleet URL [--since DURATION] [--json]\n";

// The ways Zarvel runs, which an option names as those it is for.
enum Mode : unsigned {
    kWindowMode = 1,    // the window, with or without --open
    kTerminalMode = 2,  // --no-window: a run in the terminal
    kSummaryMode = 4,   // --no-window --open: the summary of logs, no run
    kProbeMode = 8,     // --serve
    kEveryMode = kWindowMode | kTerminalMode | kSummaryMode | kProbeMode,
};

struct OptionEntry {
    std::vector<std::string_view> names;  // one letter: a short option ("-h"); longer: "--help"
    std::string_view valueName;           // empty: the option takes no value
    std::string_view help;                // lines after the first are indented under it
    unsigned modes = kEveryMode;          // the modes it is for; the others refuse it
};

enum OptionIndex {
    kSync,
    kUnbuffered,
    kLog,
    kSize,
    kWidth,
    kKeep,
    kNoWindow,
    kCount,
    kTime,
    kJson,
    kServe,
    kEvery,
    kStallFloor,
    kOpen,
    kKernelStacks,
    kFleet,
    kSince,
    kWebConfig,
    kPercentiles,
    kHdr,
    kServeStalls,
    kHelp,
    kVersion
};

// --log's help, with the columns as the log's format names them.
const std::string& LogHelp() {
    static const std::string help =
        "Append every sample of every run to FILE as it is taken,\n"
        "one CSV line each: " +
        LogColumnList(LogColumn::Time, LogColumn::Sync) + ",\n" +
        LogColumnList(LogColumn::Cpu, LogColumn::Asleep) +
        " (the seconds of\neach sample working, waiting for a CPU and asleep),\n" +
        LogColumnList(LogColumn::Open, LogColumn::Close) + " (its\nphases), " +
        LogColumnList(LogColumn::Delete, LogColumn::Delete) + " (its file's delete, apart),\n" +
        LogColumnList(LogColumn::Reason, LogColumn::Reason) + " (what an asleep stall waited for) and\n" +
        LogColumnList(LogColumn::Others, LogColumn::Others) + " (who else was writing around a stall).";
    return help;
}

const std::vector<OptionEntry>& OptionTable() {
    static const std::vector<OptionEntry> table = {
        {{"sync"},
         {},
         "Flush each test file to the disk (fsync) after its last\n"
         "write and before its close, inside the timed interval.\n"
         "Without it a sample times how fast the system takes the\n"
         "file into its page cache in memory; with it, how fast the\n"
         "file reaches the disk.",
         kWindowMode | kTerminalMode | kProbeMode},
        {{"unbuffered"},
         {},
         "Hand each 16-byte write to the system at once, in a call of\n"
         "its own (128,000 calls for a 2000 kB file), instead of\n"
         "gathering the writes in the program's 1 MiB buffer.",
         kWindowMode | kTerminalMode | kProbeMode},
        {{"log"}, "FILE", LogHelp(), kWindowMode | kTerminalMode},
        {{"size"},
         "KB",
         "The size of each test file in kilobytes of 1024 bytes, as\n"
         "the window's size box takes it; 2000 without it.",
         kWindowMode | kTerminalMode | kProbeMode},
        {{"width"}, "SAMPLES", "The width of the window's chart; 300 without it.", kWindowMode},
        {{"keep"},
         {},
         "Keep each test file until the close instead of deleting it\nonce it is timed.",
         kWindowMode | kTerminalMode},
        {{"no-window"},
         {},
         "Run in the terminal, without a window or a display: a line\n"
         "a second, and a summary at the end (Ctrl+C ends the run).",
         kTerminalMode | kSummaryMode},
        {{"count"}, "N", "With --no-window: end after N samples.", kTerminalMode},
        {{"time"}, "SECONDS", "With --no-window: end after SECONDS seconds.", kTerminalMode},
        {{"json"},
         {},
         "With --no-window: the summary as one JSON object, and no\n"
         "line a second. With --serve: a summary a folder at the end,\n"
         "each one JSON object on a line.",
         kTerminalMode | kSummaryMode | kProbeMode},
        {{"serve"},
         "PORT",
         "[ADDRESS:]PORT. Run as a probe for Prometheus, without a\n"
         "window: /metrics on ADDRESS (127.0.0.1 without it; an IPv6\n"
         "address in brackets, as [::1]:9100) at PORT (0: one the\n"
         "system picks, said on standard error), and one test file in\n"
         "each FOLDER in turn every --every seconds. SIGTERM ends it.",
         kProbeMode},
        {{"every"},
         "SECONDS",
         "With --serve: one test file per folder every SECONDS; 1\nwithout it.",
         kProbeMode},
        {{"stall-floor"},
         "DURATION",
         "The least a stall takes, beside 10 times the run's 25th\n"
         "percentile: seconds (0.002) or with a unit (2ms, 500us);\n"
         "1ms without it, 0 for none."},
        {{"open"},
         "FILE",
         "Open a log that --log wrote: its CSV, that CSV compressed\n"
         "with zstd, or - for standard input. With --no-window: print\n"
         "the summary of each run in it and run nothing; given twice,\n"
         "then one table of the two side by side with their ratios\n"
         "(B / A). FILE#N is the N-th run in FILE alone, counted from\n"
         "1 in the order of the log; FILE alone compares all its runs\n"
         "as one. Without --no-window the window opens it.",
         kWindowMode | kSummaryMode},
        {{"kernel-stacks"},
         {},
         "Record where the kernel put the measuring thread to sleep\n"
         "(an eBPF program on the scheduler; root, or CAP_BPF and\n"
         "CAP_PERFMON): each long sample's top kernel frames with\n"
         "their times, and the run's table of where it slept. Without\n"
         "the permission the run goes on without them.",
         kWindowMode | kTerminalMode},
        {{"fleet"},
         "URL",
         "With --no-window: ask the Prometheus at URL\n"
         "(http://prometheus:9090) for the probes it scrapes and print\n"
         "them worst first: p50, p99, p99.9, stalls an hour by cause,\n"
         "errors and the file in progress; nothing is run.",
         kTerminalMode},
        {{"since"},
         "DURATION",
         "With --fleet: the window asked about, a whole number and s,\n"
         "m, h, d or w (90m, 7d), from a minute to a year; 24h\n"
         "without it.",
         kTerminalMode},
        {{"web-config"},
         "FILE",
         "With --serve: TLS and passwords as Prometheus's exporters\n"
         "read them (tls_server_config: cert_file, key_file;\n"
         "basic_auth_users: user: bcrypt hash). The probe then serves\n"
         "HTTPS only and answers 401 without a right password.",
         kProbeMode},
        {{"percentiles"},
         "DURATION",
         "With --no-window --open FILE: print the run's p50, p99,\n"
         "p99.9 and max over windows of DURATION (1s, 10s, 1min, from\n"
         "1ms up to a day) as CSV instead of the summary: a line a\n"
         "window that holds samples, its start and end as the log\n"
         "writes times, the count, then the figures in seconds.",
         kSummaryMode},
        {{"hdr"},
         "OUT",
         "With --no-window --open FILE: write the run's samples to OUT\n"
         "as an HdrHistogram interval log, one interval a second, the\n"
         "values in nanoseconds, beside the summary.",
         kSummaryMode},
        {{"serve-stalls"},
         {},
         "With --serve: also GET /stalls, the last 100 stalls as JSON\n"
         "with their reason and who else was writing around them.\n"
         "It names other users' processes to whoever reaches the\n"
         "port; without it /stalls is not found.",
         kProbeMode},
        {{"h", "help"}, {}, "Show this help and exit."},
        {{"v", "version"}, {}, "Show the version and exit."},
    };
    return table;
}

std::string OptionNames(const OptionEntry& entry) {
    std::string names;
    for (std::string_view name : entry.names) {
        if (!names.empty()) names += ", ";
        names += name.size() == 1 ? "-" : "--";
        names += name;
    }
    if (!entry.valueName.empty()) {
        names += ' ';
        names += entry.valueName;
    }
    return names;
}

// The widest name that shares its line with its help; a wider one has a line
// of its own, its help below it at the same indent as the others'.
constexpr std::size_t kNamesColumn = 15;

void AppendColumns(std::string& text, const std::string& left, std::size_t width, std::string_view right) {
    const std::string indent(2 + width + 2, ' ');
    if (left.size() > width) {
        text += "  " + left + "\n" + indent;
    } else {
        text += "  " + left + std::string(width - left.size() + 2, ' ');
    }
    for (char c : right) {
        text += c;
        if (c == '\n') text += indent;
    }
    text += '\n';
}

std::string HelpText() {
    std::size_t width = std::string("FOLDER").size();
    for (const OptionEntry& entry : OptionTable()) {
        if (const std::size_t names = OptionNames(entry).size(); names <= kNamesColumn)
            width = std::max(width, names);
    }

    std::string text = kUsage;
    text +=
        "\n"
        "Writes a test file in 16-byte writes, times it, charts the time and\n"
        "starts over, until you stop it. The writes gather in the program's own\n"
        "1 MiB buffer, which goes to the system in one call when full: a 2000 kB\n"
        "file is two calls. With --unbuffered each write is a call of its own.\n"
        "\n"
        "Arguments:\n";
    AppendColumns(text, "FOLDER", width,
                  "Where the test files go; without it, your home folder.\n"
                  "It must exist, and you must be able to write in it.\n"
                  "With --serve, one or more.");
    text += "\nOptions:\n";
    for (const OptionEntry& entry : OptionTable()) AppendColumns(text, OptionNames(entry), width, entry.help);
    return text;
}

// The arguments sorted by the table: every value of each option (an empty
// one for each use of an option without a value), the other arguments in
// their order, and what could not be read.
struct SortedArguments {
    std::vector<std::vector<std::string>> values =
        std::vector<std::vector<std::string>>(OptionTable().size());
    std::vector<std::string> positional;
    std::vector<std::string> unknown;
    std::string error;

    // The long name of the first option given, in the table's order, that
    // `mode` is not among the modes of, but for those in `saidApart`, whose
    // refusals have words of their own; empty when there is none.
    std::string_view FirstNotFor(Mode mode, std::initializer_list<OptionIndex> saidApart) const {
        const std::vector<OptionEntry>& table = OptionTable();
        for (std::size_t i = 0; i < table.size(); ++i) {
            if (values[i].empty() || (table[i].modes & mode) != 0) continue;
            if (std::find(saidApart.begin(), saidApart.end(), static_cast<OptionIndex>(i)) != saidApart.end())
                continue;
            return table[i].names.back();
        }
        return {};
    }

    // "Unknown option 'x'.", "Missing value after '--log'.", …; empty when all was read.
    std::string Problem() const {
        if (!error.empty()) return error;
        if (unknown.size() == 1) return "Unknown option '" + unknown.front() + "'.";
        if (unknown.empty()) return {};
        std::string names;
        for (const std::string& name : unknown) names += (names.empty() ? "" : ", ") + name;
        return "Unknown options: " + names + ".";
    }
};

int FindOption(std::string_view name) {
    const std::vector<OptionEntry>& table = OptionTable();
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (std::find(table[i].names.begin(), table[i].names.end(), name) != table[i].names.end()) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// "--name", "--name=value", "--name value"; "-abc" for -a -b -c; "--" ends
// the options; "-" alone is an argument.
SortedArguments SortArguments(const std::vector<std::string>& arguments) {
    SortedArguments sorted;
    bool optionsEnded = false;
    for (std::size_t i = 1; i < arguments.size() && sorted.error.empty(); ++i) {
        const std::string& argument = arguments[i];
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            sorted.positional.push_back(argument);
        } else if (argument == "--") {
            optionsEnded = true;
        } else if (argument.starts_with("--")) {
            const std::string_view body = std::string_view(argument).substr(2);
            const std::size_t assign = body.find('=');
            const std::string_view name = body.substr(0, assign);
            const int option = FindOption(name);
            if (option < 0) {
                sorted.unknown.emplace_back(name);
            } else if (OptionTable()[option].valueName.empty()) {
                if (assign != std::string_view::npos) {
                    sorted.error = "Unexpected value after '--" + std::string(name) + "'.";
                } else {
                    sorted.values[option].emplace_back();
                }
            } else if (assign != std::string_view::npos) {
                sorted.values[option].emplace_back(body.substr(assign + 1));
            } else if (i + 1 < arguments.size()) {
                sorted.values[option].push_back(arguments[++i]);
            } else {
                sorted.error = "Missing value after '" + argument + "'.";
            }
        } else {
            for (std::size_t at = 1; at < argument.size(); ++at) {
                const std::string name(1, argument[at]);
                const int option = FindOption(name);
                if (option < 0) {
                    sorted.unknown.push_back(name);
                } else if (OptionTable()[option].valueName.empty()) {
                    sorted.values[option].emplace_back();
                } else {
                    // The rest of the argument is the value, or else the next argument.
                    std::string_view rest = std::string_view(argument).substr(at + 1);
                    if (rest.starts_with('=')) rest.remove_prefix(1);
                    if (at + 1 < argument.size()) {
                        sorted.values[option].emplace_back(rest);
                    } else if (i + 1 < arguments.size()) {
                        sorted.values[option].push_back(arguments[++i]);
                    } else {
                        sorted.error = "Missing value after '-" + name + "'.";
                    }
                    break;
                }
            }
        }
    }
    return sorted;
}

CommandLine Failure(const std::string& problem) {
    return {CommandLine::Action::Fail, "zarvel: " + problem + "\n", {}};
}

CommandLine UsageFailure(const std::string& problem) {
    return {
        CommandLine::Action::Fail, "zarvel: " + problem + "\n" + kUsage + "zarvel --help tells more.\n", {}};
}

}  // namespace

std::filesystem::path HomeTestFolder() {
    const std::filesystem::path home = TestFileDirectory();
    std::error_code error;
    std::filesystem::path absolute = AbsolutePath(home, error);
    return error ? home : absolute;
}

std::optional<ServeAddress> ParseServeAddress(std::string_view text) {
    ServeAddress parsed{"127.0.0.1", 0};
    std::string_view port = text;
    if (text.starts_with('[')) {
        const std::size_t close = text.find("]:");
        if (close == std::string_view::npos) return std::nullopt;
        parsed.address = std::string(text.substr(1, close - 1));
        port = text.substr(close + 2);
        in6_addr ipv6{};
        if (::inet_pton(AF_INET6, parsed.address.c_str(), &ipv6) != 1) return std::nullopt;
    } else if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
        parsed.address = std::string(text.substr(0, colon));
        port = text.substr(colon + 1);
        in_addr ipv4{};
        if (::inet_pton(AF_INET, parsed.address.c_str(), &ipv4) != 1) return std::nullopt;
    }
    if (port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    int number = 0;
    for (char c : port) number = number * 10 + (c - '0');
    if (number > 65535) return std::nullopt;
    parsed.port = number;
    return parsed;
}

std::optional<double> ParseStallFloor(std::string_view text, std::string_view localePoint) {
    std::optional<double> seconds = ParseDurationText(text, localePoint);
    if (!seconds || *seconds > kMaxStallFloor) return std::nullopt;
    return seconds;
}

std::string StallFloorRefusal(std::string_view name, std::string_view text) {
    return std::string(name) + " cannot be \"" + std::string(text) +
           "\": it takes a duration from 0 up to 3600 seconds, as seconds (0.002) or with a unit: 2ms, "
           "500us, 1.5s.";
}

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
    return ParseCommandLine(arguments, std::localeconv()->decimal_point);
}

CommandLine ParseCommandLine(const std::vector<std::string>& arguments, std::string_view localePoint) {
    const SortedArguments sorted = SortArguments(arguments);
    if (std::string problem = sorted.Problem(); !problem.empty()) return UsageFailure(problem);
    if (!sorted.values[kHelp].empty()) return {CommandLine::Action::Print, HelpText(), {}};
    if (!sorted.values[kVersion].empty())
        return {CommandLine::Action::Print, "zarvel " ZARVEL_VERSION "\n", {}};

    CommandLine result;
    Options& options = result.options;
    options.sync = !sorted.values[kSync].empty();
    options.unbuffered = !sorted.values[kUnbuffered].empty();
    options.keep = !sorted.values[kKeep].empty();
    options.noWindow = !sorted.values[kNoWindow].empty();
    options.json = !sorted.values[kJson].empty();
    options.serve = !sorted.values[kServe].empty();
    options.serveStalls = !sorted.values[kServeStalls].empty();
    options.kernelStacks = !sorted.values[kKernelStacks].empty();

    const std::vector<std::string>& folders = sorted.positional;
    if (folders.size() > 1 && !options.serve) {
        std::string names;
        for (const std::string& folder : folders) names += (names.empty() ? "" : ", ") + folder;
        return UsageFailure("One folder at most, not " + DecimalText(static_cast<long long>(folders.size())) +
                            ": " + names + ".");
    }
    for (OptionIndex once : {kSize, kWidth, kCount, kTime, kServe, kEvery, kStallFloor, kFleet, kSince,
                             kWebConfig, kPercentiles, kHdr}) {
        if (sorted.values[once].size() > 1) {
            return UsageFailure("--" + std::string(OptionTable()[once].names.front()) + " was given " +
                                DecimalText(static_cast<long long>(sorted.values[once].size())) + " times.");
        }
    }
    for (OptionIndex ofSummary : {kPercentiles, kHdr}) {
        if (sorted.values[ofSummary].empty()) continue;
        const std::string name = "--" + std::string(OptionTable()[ofSummary].names.front());
        if (!options.noWindow || sorted.values[kOpen].empty() || options.serve ||
            !sorted.values[kFleet].empty()) {
            std::string problem = name;
            problem += " is for the summary of a log: zarvel --no-window --open FILE ";
            problem += name;
            problem += ' ';
            problem += OptionTable()[ofSummary].valueName;
            problem += '.';
            return UsageFailure(problem);
        }
        if (sorted.values[kOpen].size() > 1)
            return UsageFailure(name + " takes the samples of one log: give --open once.");
    }
    if (!sorted.values[kPercentiles].empty() && options.json)
        return UsageFailure("--percentiles prints CSV, and --json a JSON summary: give one of them.");
    if (!sorted.values[kSince].empty() && sorted.values[kFleet].empty())
        return UsageFailure("--since is the window that --fleet asks about: add --fleet.");
    if (!sorted.values[kWebConfig].empty() && !options.serve)
        return UsageFailure("--web-config is for a probe: add --serve.");
    if (options.serveStalls && !options.serve)
        return UsageFailure("--serve-stalls is for a probe: add --serve.");
    if (!sorted.values[kFleet].empty()) {
        if (!options.noWindow) return UsageFailure("--fleet is for the terminal: add --no-window.");
        for (std::size_t other = 0; other < OptionTable().size(); ++other) {
            if (other == kFleet || other == kSince || other == kJson || other == kNoWindow) continue;
            if (!sorted.values[other].empty()) {
                return UsageFailure("--" + std::string(OptionTable()[other].names.front()) +
                                    " is not for --fleet: it asks a Prometheus and runs nothing.");
            }
        }
        if (!folders.empty())
            return UsageFailure("--fleet takes no FOLDER: it asks a Prometheus and runs nothing.");
        options.fleet = sorted.values[kFleet].front();
        if (std::string problem = FleetAddressProblem(options.fleet); !problem.empty())
            return UsageFailure("--fleet cannot be \"" + options.fleet + "\": " + problem);
        if (!sorted.values[kSince].empty()) options.since = sorted.values[kSince].front();
        if (FleetSinceSeconds(options.since) < 0) {
            return UsageFailure("--since cannot be \"" + options.since +
                                "\": it takes a whole number and one of s, m, h, d, w, from a minute up to a "
                                "year: 90m, 24h, 7d.");
        }
        return result;
    }
    if (!sorted.values[kWebConfig].empty()) {
        const std::string& name = sorted.values[kWebConfig].front();
        if (name.empty()) return UsageFailure("The web configuration's file name is empty.");
        std::error_code absoluteError;
        options.webConfig = AbsolutePath(name, absoluteError);
        if (absoluteError) {
            return Failure("Could not find the current folder for the web configuration " + name + ": " +
                           SystemErrorAtEnd(absoluteError.value()));
        }
    }
    if (options.serve) {
        if (options.noWindow) {
            return UsageFailure(
                "--serve and --no-window are two ways to run without a window: give one of them.");
        }
        if (const std::string_view name = sorted.FirstNotFor(kProbeMode, {kNoWindow, kOpen, kKernelStacks});
            !name.empty()) {
            return UsageFailure("--" + std::string(name) +
                                " is not for --serve: a probe deletes each file once it is timed, "
                                "runs until it is stopped and has no chart or log.");
        }
    } else if (!options.noWindow) {
        if (const std::string_view name = sorted.FirstNotFor(kWindowMode, {kEvery}); !name.empty())
            return UsageFailure("--" + std::string(name) +
                                " is for a run without a window: add --no-window.");
    } else if (!sorted.values[kWidth].empty()) {
        return UsageFailure("--width is the width of the window's chart; --no-window has none.");
    }
    const std::vector<std::string>& opens = sorted.values[kOpen];
    if (!opens.empty()) {
        if (options.serve) return UsageFailure("--open is not for --serve: a probe opens no log.");
        if (options.noWindow) {
            if (const std::string_view name = sorted.FirstNotFor(kSummaryMode, {kEvery}); !name.empty()) {
                return UsageFailure("--" + std::string(name) +
                                    " is for a run, and --open with --no-window runs nothing: it "
                                    "summarises the logs.");
            }
            if (!folders.empty()) {
                return UsageFailure("--open with --no-window runs nothing and takes no FOLDER, not " +
                                    folders.front() + ".");
            }
            if (opens.size() > 2) {
                return UsageFailure("--open was given " + DecimalText(static_cast<long long>(opens.size())) +
                                    " times: with --no-window it takes one log to summarise or two to "
                                    "compare.");
            }
        }
        for (const std::string& name : opens) {
            if (name.empty()) return UsageFailure("The name of a log to open is empty.");
            if (name == "-" || name.starts_with("-#")) {
                if (std::count_if(options.open.begin(), options.open.end(),
                                  [](const std::filesystem::path& path) {
                                      return path == "-" || path.native().starts_with("-#");
                                  }) > 0)
                    return UsageFailure("Standard input (-) can be opened once.");
                options.open.emplace_back(name);
                continue;
            }
            std::error_code absoluteError;
            std::filesystem::path path = AbsolutePath(name, absoluteError);
            if (absoluteError) {
                return Failure("Could not find the current folder for the log " + name + ": " +
                               SystemErrorAtEnd(absoluteError.value()));
            }
            options.open.push_back(std::move(path));
        }
    }
    if (!sorted.values[kPercentiles].empty()) {
        const std::string& text = sorted.values[kPercentiles].front();
        options.percentiles = ParseWindowLength(text, localePoint);
        if (!options.percentiles) return UsageFailure(WindowLengthRefusal("--percentiles", text));
    }
    if (!sorted.values[kHdr].empty()) {
        const std::string& name = sorted.values[kHdr].front();
        if (name.empty()) return UsageFailure("The HdrHistogram log's file name (--hdr) is empty.");
        std::error_code absoluteError;
        options.hdrPath = AbsolutePath(name, absoluteError);
        if (absoluteError) {
            return Failure("Could not find the current folder for the HdrHistogram log " + name + ": " +
                           SystemErrorAtEnd(absoluteError.value()));
        }
        const std::filesystem::path read = ChooseLogRun(options.open.front()).path;
        std::error_code sameError;
        if (read == options.hdrPath || std::filesystem::equivalent(read, options.hdrPath, sameError))
            return UsageFailure("--hdr " + options.hdrPath.string() +
                                " is the log that --open reads: name another file to write.");
    }
    if (options.serve && options.kernelStacks) {
        return UsageFailure(
            "--kernel-stacks is for a run in the window or with --no-window, not for --serve.");
    }
    if (!sorted.values[kEvery].empty() && !options.serve) {
        return UsageFailure("--every is for a probe: add --serve.");
    }
    if (options.serve) {
        const std::string& text = sorted.values[kServe].front();
        std::optional<ServeAddress> address = ParseServeAddress(text);
        if (!address) {
            return UsageFailure("--serve cannot be \"" + text +
                                "\": it takes [ADDRESS:]PORT, a port from 0 to 65535 on 127.0.0.1 or on "
                                "ADDRESS, an IPv4 address or an IPv6 one in brackets: 9100, 0.0.0.0:9100, "
                                "[::1]:9100.");
        }
        options.serveAddress = address->address;
        options.servePort = address->port;
    }
    if (!sorted.values[kEvery].empty()) {
        const std::string& text = sorted.values[kEvery].front();
        std::optional<double> seconds = ParseTypedNumber(text, localePoint);
        if (!seconds || !(*seconds > 0) || *seconds > 86400) {
            return UsageFailure("--every cannot be \"" + text +
                                "\": it takes a number of seconds above 0, up to 86400.");
        }
        options.everySeconds = *seconds;
    }
    if (!sorted.values[kStallFloor].empty()) {
        const std::string& text = sorted.values[kStallFloor].front();
        std::optional<double> seconds = ParseStallFloor(text, localePoint);
        if (!seconds) return UsageFailure(StallFloorRefusal("--stall-floor", text));
        options.stallFloor = *seconds;
    }
    if (!sorted.values[kSize].empty()) {
        const std::string& text = sorted.values[kSize].front();
        const std::optional<double> kilobytes = ParseTypedNumber(text, localePoint);
        if (!kilobytes) return UsageFailure(SizeRefusal(text).Message("--size"));
        // In the C form from here on, which the run's plan reads in every locale.
        options.sizeText = PlainValueText(*kilobytes);
        auto files = PlanFiles(options.sizeText);
        if (std::get_if<SettingRefusal>(&files)) return UsageFailure(SizeRefusal(text).Message("--size"));
    }
    if (!sorted.values[kWidth].empty()) {
        const std::string& text = sorted.values[kWidth].front();
        const std::optional<double> width = ParseTypedNumber(text, localePoint);
        if (!width) return UsageFailure(WidthRefusal(text).Message("--width"));
        options.widthText = PlainValueText(*width);
        auto planned = PlanRun("0", options.widthText);
        if (std::get_if<SettingRefusal>(&planned)) return UsageFailure(WidthRefusal(text).Message("--width"));
    }
    if (!sorted.values[kCount].empty() && !sorted.values[kTime].empty()) {
        return UsageFailure("--count and --time are two ways to end a run: give one of them.");
    }
    if (!sorted.values[kCount].empty()) {
        const std::string& text = sorted.values[kCount].front();
        std::optional<double> count = ParseTypedNumber(text, localePoint);
        if (!count || *count < 1 || *count > 9007199254740992.0 || *count != std::floor(*count)) {
            return UsageFailure("--count cannot be \"" + text +
                                "\": it takes a whole number of samples from 1.");
        }
        options.count = static_cast<long long>(*count);
    }
    if (!sorted.values[kTime].empty()) {
        const std::string& text = sorted.values[kTime].front();
        std::optional<double> seconds = ParseTypedNumber(text, localePoint);
        if (!seconds || !(*seconds > 0) || *seconds > 1e9) {
            return UsageFailure("--time cannot be \"" + text + "\": it takes a number of seconds above 0.");
        }
        options.seconds = *seconds;
    }

    const std::vector<std::string>& logs = sorted.values[kLog];
    if (logs.size() > 1) {
        return UsageFailure("One log at most: --log was given " +
                            DecimalText(static_cast<long long>(logs.size())) + " times.");
    }
    if (logs.size() == 1) {
        if (logs.front().empty()) return UsageFailure("The log's file name is empty.");
        std::error_code absoluteError;
        options.logPath = AbsolutePath(logs.front(), absoluteError);
        if (absoluteError) {
            return Failure("Could not find the current folder for the log " + logs.front() + ": " +
                           SystemErrorAtEnd(absoluteError.value()));
        }
    }

    for (const std::string& name : folders) {
        if (name.empty()) return UsageFailure("The folder's name is empty.");
        std::error_code absoluteError;
        std::filesystem::path folder = AbsolutePath(name, absoluteError);
        if (absoluteError) {
            return Failure("Could not find the current folder for " + name + ": " +
                           SystemErrorAtEnd(absoluteError.value()));
        }
        if (std::find(options.folders.begin(), options.folders.end(), folder) != options.folders.end())
            return UsageFailure("The folder " + folder.string() + " was given twice.");
        if (auto folderError = CheckTestFolder(folder)) return Failure(*folderError);
        options.folders.push_back(std::move(folder));
    }
    if (folders.empty() && !(options.noWindow && !options.open.empty())) {
        if (auto homeError = CheckTestFolder(HomeTestFolder())) {
            // The home folder takes the test files without a FOLDER: it is checked as one.
            return Failure(*homeError +
                           " Without a FOLDER the test files go to the home folder; name a FOLDER.");
        }
    }
    if (!options.folders.empty()) options.folder = options.folders.front();
    if (!options.serve) options.folders.clear();

    if (!result.options.logPath.empty()) {
        const std::filesystem::path folder = options.folder.empty() ? HomeTestFolder() : options.folder;
        if (auto clash = CheckLogOutsideOwnFiles(result.options.logPath, folder))
            return Failure(*clash + " Name another log, or another folder.");
    }
    return result;
}

std::optional<std::string> CheckLogOutsideOwnFiles(const std::filesystem::path& log,
                                                   const std::filesystem::path& folder) {
    if (!IsOwnFileIn(log, folder)) return std::nullopt;
    return "The log " + log.string() + " would be one of the files that a run in the test folder " +
           folder.string() + " overwrites and its close deletes.";
}

}  // namespace zarvel
