#include "engine/machine/evidence_reading.h"

#include <charconv>
#include <string>

#include "engine/files/file_system.h"

namespace zarvel {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The next number of `text` from `at` on, blanks before it skipped.
std::optional<std::uint64_t> NextNumber(std::string_view text, std::size_t& at) {
    while (at < text.size() && IsBlank(text[at])) ++at;
    std::uint64_t value = 0;
    const char* begin = text.data() + at;
    const auto [end, error] = std::from_chars(begin, text.data() + text.size(), value);
    if (error != std::errc() || end == begin) return std::nullopt;
    at += static_cast<std::size_t>(end - begin);
    return value;
}

// The value of the line "name value" of a file of such lines.
std::optional<std::uint64_t> NamedValue(std::string_view text, std::string_view name) {
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line = text.substr(start, end - start);
        if (line.size() > name.size() && line.starts_with(name) && IsBlank(line[name.size()])) {
            std::size_t at = name.size();
            return NextNumber(line, at);
        }
        start = end + 1;
    }
    return std::nullopt;
}

std::string_view LineAt(std::string_view text, std::size_t start) {
    const std::size_t end = text.find('\n', start);
    return text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

}  // namespace

std::optional<DiskStat> ParseDiskStat(std::string_view text) {
    std::array<std::uint64_t, 17> fields{};
    std::size_t count = 0;
    std::size_t at = 0;
    while (count < fields.size()) {
        const std::optional<std::uint64_t> value = NextNumber(text, at);
        if (!value) break;
        fields[count++] = *value;
    }
    if (count < 11) return std::nullopt;
    DiskStat stat;
    stat.writes = fields[4];
    stat.sectorsWritten = fields[6];
    stat.inFlight = fields[8];
    stat.busyMs = fields[9];
    stat.queueMs = fields[10];
    stat.flushesKnown = count >= 16;
    stat.flushes = stat.flushesKnown ? fields[15] : 0;
    return stat;
}

std::optional<std::uint64_t> ParsePressureTotal(std::string_view text, std::string_view which) {
    for (std::size_t start = 0; start < text.size();) {
        const std::string_view line = LineAt(text, start);
        if (line.size() > which.size() && line.starts_with(which) && line[which.size()] == ' ') {
            const std::size_t total = line.find(" total=");
            if (total == std::string_view::npos) return std::nullopt;
            std::size_t at = total + 7;
            return NextNumber(line, at);
        }
        start += line.size() + 1;
    }
    return std::nullopt;
}

std::optional<DirtyPages> ParseVmStat(std::string_view text) {
    const auto dirty = NamedValue(text, "nr_dirty");
    const auto writeback = NamedValue(text, "nr_writeback");
    const auto threshold = NamedValue(text, "nr_dirty_threshold");
    const auto background = NamedValue(text, "nr_dirty_background_threshold");
    if (!dirty || !writeback || !threshold || !background) return std::nullopt;
    return DirtyPages{*dirty, *writeback, *threshold, *background};
}

std::uint64_t ParseStatThreshold(std::string_view text) {
    constexpr std::string_view kThreshold = "vm stats threshold:";
    std::uint64_t largest = 0;
    for (std::size_t at = text.find(kThreshold); at != std::string_view::npos;
         at = text.find(kThreshold, at)) {
        at += kThreshold.size();
        if (const std::optional<std::uint64_t> value = NextNumber(text, at))
            largest = std::max(largest, *value);
    }
    return largest;
}

std::optional<std::uint64_t> ParseJournalCommits(std::string_view text) {
    std::size_t at = 0;
    const std::optional<std::uint64_t> commits = NextNumber(text, at);
    if (!commits || !text.substr(at).starts_with(" transactions")) return std::nullopt;
    return commits;
}

std::optional<NfsCalls> ParseNfsCalls(std::string_view text, std::string_view mountPoint) {
    // "device srv:/x mounted on /mnt/x with fstype nfs4 statvers=1.1", then
    // its lines up to the next "device ".
    constexpr std::string_view kOn = " mounted on ";
    constexpr std::string_view kWith = " with fstype ";
    std::optional<NfsCalls> found;
    bool inBlock = false;
    bool inOps = false;
    for (std::size_t start = 0; start < text.size();) {
        const std::string_view line = LineAt(text, start);
        start += line.size() + 1;
        if (line.starts_with("device ")) {
            if (found) return found;
            const std::size_t on = line.find(kOn);
            const std::size_t with = on == std::string_view::npos ? on : line.find(kWith, on + kOn.size());
            inBlock =
                with != std::string_view::npos &&
                UnescapeMountField(line.substr(on + kOn.size(), with - on - kOn.size())) == mountPoint &&
                line.substr(with + kWith.size()).starts_with("nfs");
            inOps = false;
            if (inBlock) found = NfsCalls{};
            continue;
        }
        if (!inBlock) continue;
        std::size_t first = 0;
        while (first < line.size() && IsBlank(line[first])) ++first;
        const std::string_view rest = line.substr(first);
        if (rest.starts_with("per-op statistics")) {
            inOps = true;
            continue;
        }
        const std::size_t colon = rest.find(':');
        if (!inOps || colon == std::string_view::npos) continue;
        // "READ: ops transmissions timeouts sent received queue rtt execute [errors]"
        std::array<std::uint64_t, 8> fields{};
        std::size_t at = colon + 1;
        std::size_t count = 0;
        while (count < fields.size()) {
            const std::optional<std::uint64_t> value = NextNumber(rest, at);
            if (!value) break;
            fields[count++] = *value;
        }
        if (count < fields.size()) continue;
        found->calls += fields[0];
        found->roundTripMs += fields[6];
        found->executeMs += fields[7];
    }
    return found;
}

}  // namespace zarvel
