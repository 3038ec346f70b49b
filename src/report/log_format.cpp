#include "report/log_format.h"

#include <charconv>

#include "base/decimal_text.h"
#include "engine/sleep_reason.h"

namespace zarvel {
namespace {

constexpr std::string_view kFilesAndWrites = " kB test files, ";

}  // namespace

std::string LogColumnList(LogColumn first, LogColumn last) {
    std::string list;
    for (auto column = static_cast<std::size_t>(first); column <= static_cast<std::size_t>(last); ++column) {
        if (!list.empty()) list += ',';
        list += kLogColumnNames[column];
    }
    return list;
}

void AppendCsvCell(std::string& out, std::string_view cell) {
    if (cell.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += cell;
        return;
    }
    out += '"';
    for (char c : cell) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

std::string CsvCell(std::string_view cell) {
    std::string out;
    AppendCsvCell(out, cell);
    return out;
}

SleepReason ReasonOfCell(std::string_view cell) {
    for (std::size_t reason = 0; reason < kSleepReasons; ++reason) {
        if (cell == ReasonId(static_cast<SleepReason>(reason))) return static_cast<SleepReason>(reason);
    }
    return SleepReason::Unexplained;
}

std::string RunsFileLine(long long run, std::string_view time, const std::filesystem::path& folder,
                         std::string_view fileSystem, double sizeKilobytes, std::string_view writes) {
    std::string line = "run " + DecimalText(run) + " ";
    line += time;
    line += " in " + folder.string() + ": ";
    line += fileSystem;
    line += "; " + PlainValueText(sizeKilobytes);
    line += kFilesAndWrites;
    line += writes;
    return line + "\n";
}

std::optional<RunsFileEntry> ParseRunsFileLine(std::string_view line) {
    if (!line.starts_with("run ")) return std::nullopt;
    line.remove_prefix(4);
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos || blank == 0) return std::nullopt;
    long long run = 0;
    const auto read = std::from_chars(line.data(), line.data() + blank, run);
    if (read.ec != std::errc() || read.ptr != line.data() + blank) return std::nullopt;
    line.remove_prefix(blank + 1);
    const std::size_t in = line.find(" in ");
    if (in == std::string_view::npos) return std::nullopt;
    return RunsFileEntry{run, line.substr(in + 4)};
}

std::optional<RunsFileRest> SplitRunsFileRest(std::string_view rest, const std::filesystem::path& folder) {
    const std::string prefix = folder.native() + ": ";
    std::size_t fileSystemAt;
    if (rest.starts_with(prefix)) {
        fileSystemAt = prefix.size();
    } else {
        const std::size_t colon = rest.find(": ");
        if (colon == std::string_view::npos) return std::nullopt;
        fileSystemAt = colon + 2;
    }
    const std::string_view tail = rest.substr(fileSystemAt);
    // The file system ends where the last "; N kB test files, " begins.
    const std::size_t files = tail.rfind(kFilesAndWrites);
    const std::size_t cut =
        files == std::string_view::npos ? std::string_view::npos : tail.rfind("; ", files);
    if (cut == std::string_view::npos) return RunsFileRest{std::string(tail), {}};
    return RunsFileRest{std::string(tail.substr(0, cut)),
                        std::string(tail.substr(files + kFilesAndWrites.size()))};
}

}  // namespace zarvel
