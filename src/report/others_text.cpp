#include "report/others_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <vector>

#include "base/counted.h"
#include "base/local_time.h"

namespace zarvel {
namespace {

constexpr std::string_view kBetween = "; ";
constexpr std::string_view kNoneSeen = "no other writer seen";
constexpr std::string_view kStuck = "stuck: ";
constexpr std::string_view kByKernel = "counted by the kernel";
constexpr std::array<std::string_view, 7> kByteUnits = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};

// A name as the text holds it: no character that would part it from the next.
void AppendName(std::string& out, std::string_view name) {
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        out += byte < 0x20 || byte == 0x7F || c == ';' || c == ',' ? '?' : c;
    }
}

std::string ShareText(double share, NumberSigns signs) {
    const double percent = share * 100;
    if (!(percent > 0)) return "0 %";
    if (percent < 0.95) return SignificantText(percent, 1, signs) + " %";
    return FixedText(percent, 0, signs) + " %";
}

void AppendWriter(std::string& out, const OtherWriter& writer, NumberSigns signs) {
    if (writer.pid > 0) {
        AppendName(out, writer.command);
        out += '[' + std::to_string(writer.pid) + ']';
        if (!writer.unit.empty()) {
            out += " (";
            AppendName(out, writer.unit);
            out += ')';
        }
    } else {
        AppendName(out, writer.unit.empty() ? writer.command : writer.unit);
    }
    out += ' ';
    out += ByteSizeText(static_cast<double>(writer.writeBytes), signs);
    out += ' ';
    out += ShareText(writer.share, signs);
}

bool ParseNumber(std::string_view text, double& value) {
    if (text.empty()) return false;
    const auto read = std::from_chars(text.data(), text.data() + text.size(), value);
    return read.ec == std::errc() && read.ptr == text.data() + text.size() && std::isfinite(value) &&
           value >= 0;
}

bool ParseWhole(std::string_view text, long long& value) {
    if (text.empty() || text.size() > 18) return false;
    const auto read = std::from_chars(text.data(), text.data() + text.size(), value);
    return read.ec == std::errc() && read.ptr == text.data() + text.size() && value >= 0;
}

// The part before the last ' ' of `text`, and the word after it.
bool CutLastWord(std::string_view& text, std::string_view& word) {
    const std::size_t blank = text.rfind(' ');
    if (blank == std::string_view::npos) return false;
    word = text.substr(blank + 1);
    text = text.substr(0, blank);
    return true;
}

// "nightly-backup[4242] (backup.service) 480 MiB 93 %".
bool ParseWriter(std::string_view part, OtherWriter& writer) {
    std::string_view word;
    if (!CutLastWord(part, word) || word != "%") return false;
    double percent = 0;
    if (!CutLastWord(part, word) || !ParseNumber(word, percent)) return false;
    std::string_view unit;
    if (!CutLastWord(part, unit)) return false;
    double amount = 0;
    if (!CutLastWord(part, word) || !ParseNumber(word, amount)) return false;
    std::size_t power = 0;
    while (power < kByteUnits.size() && kByteUnits[power] != unit) ++power;
    if (power == kByteUnits.size() || part.empty()) return false;
    writer.writeBytes = static_cast<std::uint64_t>(std::llround(amount * std::pow(1024.0, power)));
    writer.share = percent / 100;
    if (part.ends_with(')')) {
        const std::size_t open = part.rfind(" (");
        if (open == std::string_view::npos) return false;
        writer.unit = std::string(part.substr(open + 2, part.size() - open - 3));
        part = part.substr(0, open);
    }
    const std::size_t bracket = part.rfind('[');
    if (part.ends_with(']') && bracket != std::string_view::npos && bracket > 0 &&
        ParseWhole(part.substr(bracket + 1, part.size() - bracket - 2), writer.pid) && writer.pid > 0) {
        writer.command = std::string(part.substr(0, bracket));
        return true;
    }
    if (!writer.unit.empty()) return false;  // a unit in brackets belongs to a process
    writer.pid = 0;
    writer.unit = std::string(part);
    return true;
}

// "jbd2/vda1-8 in jbd2_journal_commit_transaction, kworker/u16:2 in …".
bool ParseStuck(std::string_view list, std::vector<StuckThread>& stuck) {
    while (!list.empty()) {
        const std::size_t comma = list.find(", ");
        const std::string_view one = list.substr(0, comma);
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 2);
        const std::size_t in = one.rfind(" in ");
        if (in == std::string_view::npos || in == 0 || in + 4 == one.size()) return false;
        stuck.push_back({0, std::string(one.substr(0, in)), std::string(one.substr(in + 4))});
    }
    return !stuck.empty();
}

// "3 processes of other users not read" and the count; false for any other part.
bool ParseNotRead(std::string_view part, long long& count) {
    const std::size_t blank = part.find(' ');
    if (blank == std::string_view::npos || !ParseWhole(part.substr(0, blank), count)) return false;
    const std::string_view rest = part.substr(blank);
    return rest == (count == 1 ? " process of another user not read" : " processes of other users not read");
}

}  // namespace

std::string OthersText(const OtherWriters& others, NumberSigns signs) {
    std::string text;
    auto part = [&]() -> std::string& {
        if (!text.empty()) text += kBetween;
        return text;
    };
    for (const OtherWriter& writer : others.writers) AppendWriter(part(), writer, signs);
    if (others.writers.empty()) part() += kNoneSeen;
    if (others.notRead > 0) {
        part() += others.notRead == 1
                      ? std::string("1 process of another user not read; run as root to name it")
                      : Counted(others.notRead, "process", "processes", WholeText(others.notRead, signs)) +
                            " of other users not read; run as root to name them";
    }
    if (!others.stuck.empty()) {
        std::string& out = part();
        out += kStuck;
        for (std::size_t i = 0; i < others.stuck.size(); ++i) {
            if (i > 0) out += ", ";
            AppendName(out, others.stuck[i].command);
            out += " in ";
            AppendName(out, others.stuck[i].wchan);
        }
    }
    if (others.source == WritersSource::Kernel) part() += kByKernel;
    return text;
}

std::optional<OtherWriters> ParseOthersText(std::string_view text, std::string* why) {
    auto refuse = [&](std::string_view part) -> std::optional<OtherWriters> {
        if (why) {
            // Built apart and moved in: GCC 12 takes an assignment of a literal here for an
            // overlapping copy (-Wrestrict).
            std::string text(1, '"');
            text.append(part.substr(0, 60));
            text += part.size() > 60 ? "...\"" : "\"";
            text += " is not a writer (\"rsync[977] 20 MiB 4 %\") or another part of the others' text";
            *why = std::move(text);
        }
        return std::nullopt;
    };
    OtherWriters others;
    bool seen = false;  // a writer, or "no other writer seen"
    bool noneSeen = false;
    bool cgroup = false;
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t cut = rest.find(kBetween);
        const std::string_view part = rest.substr(0, cut);
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + kBetween.size());
        if (part == kNoneSeen && !seen) {
            seen = noneSeen = true;
        } else if (long long count = 0; ParseNotRead(part, count) && others.notRead == 0) {
            // Its advice follows it.
            const std::size_t next = rest.find(kBetween);
            const std::string_view advice = rest.substr(0, next);
            if (advice != (count == 1 ? "run as root to name it" : "run as root to name them"))
                return refuse(part);
            rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + kBetween.size());
            others.notRead = count;
        } else if (part.starts_with(kStuck) && others.stuck.empty()) {
            if (!ParseStuck(part.substr(kStuck.size()), others.stuck)) return refuse(part);
        } else if (part == kByKernel) {
            others.source = WritersSource::Kernel;
        } else {
            OtherWriter writer;
            if (noneSeen || others.notRead > 0 || !others.stuck.empty() || !ParseWriter(part, writer))
                return refuse(part);
            cgroup = cgroup || writer.pid == 0;
            others.writers.push_back(std::move(writer));
            seen = true;
        }
    }
    if (!seen) return refuse(text);
    if (cgroup && others.source != WritersSource::Kernel) others.source = WritersSource::Cgroup;
    return others;
}

Json OthersJson(const OtherWriters& others) {
    Json json = Json::object();
    json["from"] = LocalTimeText(others.from);
    json["to"] = LocalTimeText(others.to);
    Json writers = Json::array();
    for (const OtherWriter& writer : others.writers) {
        Json one = Json::object();
        one["pid"] = writer.pid > 0 ? Json(writer.pid) : Json(nullptr);
        one["command"] = writer.command;
        one["unit"] = writer.unit.empty() ? Json(nullptr) : Json(writer.unit);
        one["write_bytes"] = writer.writeBytes;
        one["share"] = writer.share;
        writers.push_back(std::move(one));
    }
    json["writers"] = std::move(writers);
    Json stuck = Json::array();
    for (const StuckThread& thread : others.stuck) {
        Json one = Json::object();
        one["pid"] = thread.pid;
        one["command"] = thread.command;
        one["wchan"] = thread.wchan.empty() ? Json(nullptr) : Json(thread.wchan);
        stuck.push_back(std::move(one));
    }
    json["stuck"] = std::move(stuck);
    json["not_read"] = others.notRead;
    json["source"] = SourceName(others.source);
    return json;
}

}  // namespace zarvel
