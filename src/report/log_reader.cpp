#include "report/log_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/counted.h"
#include "base/decimal_text.h"
#include "base/retry.h"
#include "base/system_error_text.h"
#include "base/verify.h"
#include "report/others_text.h"

namespace zarvel {

const std::string LogReader::kAccepted =
    "Zarvel opens its own logs: the CSV that --log writes, whose first line begins " +
    LogColumnList(LogColumn::Time, LogColumn::Asleep) +
    ", that CSV compressed with zstd, or - for standard input.";

namespace {

using Column = LogColumn;

constexpr std::size_t kChunk = 1 << 20;
constexpr std::size_t kFirstBadKept = 10;

// The header that Zarvel's logs had before the split.
constexpr std::string_view kOldHeader = "time,run,sample,seconds,size_kb,folder,sync";

bool Digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        const unsigned digit = static_cast<unsigned char>(text[i]) - '0';
        if (digit > 9) return false;
        value = value * 10 + static_cast<int>(digit);
    }
    return true;
}

// "2026-12-16T14:03:12.345+01:00", as AppendLocalTime writes it.
bool ParseTime(std::string_view text, std::chrono::system_clock::time_point& when) {
    if (text.size() != 29 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text[19] != '.' || (text[23] != '+' && text[23] != '-') || text[26] != ':')
        return false;
    int year, month, day, hour, minute, second, milli, offsetHours, offsetMinutes;
    if (!Digits(text, 0, 4, year) || !Digits(text, 5, 2, month) || !Digits(text, 8, 2, day) ||
        !Digits(text, 11, 2, hour) || !Digits(text, 14, 2, minute) || !Digits(text, 17, 2, second) ||
        !Digits(text, 20, 3, milli) || !Digits(text, 24, 2, offsetHours) ||
        !Digits(text, 27, 2, offsetMinutes))
        return false;
    if (hour > 23 || minute > 59 || second > 60 || offsetMinutes > 59) return false;
    const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(unsigned(month)),
                                           std::chrono::day(unsigned(day))};
    if (!date.ok()) return false;
    long long offset = (offsetHours * 60LL + offsetMinutes) * 60;
    if (text[23] == '-') offset = -offset;
    const long long seconds = std::chrono::sys_days(date).time_since_epoch().count() * 86400LL +
                              hour * 3600LL + minute * 60LL + second - offset;
    when =
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::milliseconds(seconds * 1000 + milli)));
    return true;
}

bool ParseWhole(std::string_view text, long long& value) {
    if (text.empty()) return false;
    const auto read = std::from_chars(text.data(), text.data() + text.size(), value);
    return read.ec == std::errc() && read.ptr == text.data() + text.size();
}

// Seconds as SampleText writes them: a finite number, not negative.
bool ParseSeconds(std::string_view text, float& value) {
    if (text.empty()) return false;
    const auto read = std::from_chars(text.data(), text.data() + text.size(), value);
    return read.ec == std::errc() && read.ptr == text.data() + text.size() && std::isfinite(value) &&
           value >= 0;
}

// An empty cell is a part not measured.
bool ParseOptionalSeconds(std::string_view text, std::optional<float>& value) {
    value.reset();
    if (text.empty()) return true;
    float parsed = 0;
    if (!ParseSeconds(text, parsed)) return false;
    value = parsed;
    return true;
}

// `text` as it may be shown in a message: the first `most` bytes, control
// characters and bytes above ASCII as '?'.
std::string Shown(std::string_view text, std::size_t most = 40) {
    std::string shown;
    for (char c : text.substr(0, most)) {
        const unsigned char byte = static_cast<unsigned char>(c);
        shown += byte < 0x20 || byte > 0x7E ? '?' : c;
    }
    if (text.size() > most) shown += "...";
    return shown;
}

bool LooksLikeText(std::string_view text) {
    for (char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t' && c != '\r') || byte == 0x7F) return false;
    }
    return true;
}

// The end of the line that starts at `from` in [from, end): the '\n' that is
// not inside a quoted cell; nullptr when the line has not ended yet.
// `inside` counts the line ends within quoted cells on the way.
const char* LineEnd(const char* from, const char* end, long long& inside) {
    inside = 0;
    const char* at = from;
    for (;;) {
        const char* newline =
            static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
        if (!newline) return nullptr;
        if (!std::memchr(from, '"', static_cast<std::size_t>(newline - from))) return newline;
        const long long quotes = std::count(from, newline, '"');
        if (quotes % 2 == 0) return newline;
        ++inside;
        at = newline + 1;
    }
}

// A whole number of digits alone, from 0 to 10^18.
bool ParseCount(std::string_view text, long long& value) {
    if (text.empty() || text.size() > 18) return false;
    long long parsed = 0;
    for (char c : text) {
        const unsigned digit = static_cast<unsigned>(static_cast<unsigned char>(c)) - '0';
        if (digit > 9) return false;
        parsed = parsed * 10 + digit;
    }
    value = parsed;
    return true;
}

}  // namespace

LogChoice ChooseLogRun(const std::filesystem::path& named) {
    const std::string& text = named.native();
    const std::size_t hash = text.rfind('#');
    if (hash == std::string::npos || hash + 1 == text.size() || hash == 0) return {named, 0};
    long long run = 0;
    if (!ParseWhole(std::string_view(text).substr(hash + 1), run) || run < 1 || text[hash + 1] == '+')
        return {named, 0};
    std::error_code ignored;
    if (named != "-" && std::filesystem::exists(named, ignored)) return {named, 0};
    return {text.substr(0, hash), static_cast<std::size_t>(run)};
}

LogReader::LogReader() = default;

LogReader::~LogReader() { Reset(); }

void LogReader::Reset() {
    source_.Close();
    open_ = false;
    path_.clear();
    name_.clear();
    atEnd_ = eof_ = skipping_ = false;
    lines_ = samples_ = badLines_ = 0;
    runs_.clear();
    folders_.clear();
    firstBad_.clear();
    damage_.reset();
    columns_.clear();
    begin_ = end_ = 0;
    record_ = {};
    lastNumber_ = 0;
    notes_.clear();
    notesPath_.clear();
    notesSize_ = -1;
}

std::string LogReader::Refusal(std::string_view what) const {
    std::string text = "Could not open the log ";
    text += name_;
    text += ": ";
    text += what;
    text += ' ';
    text += kAccepted;
    return text;
}

std::optional<std::string> LogReader::Open(const std::filesystem::path& path) {
    Reset();
    path_ = path;
    name_ = path == "-" ? std::string("standard input") : path.string();
    if (std::optional<std::string> refused = source_.Open(path)) return Refusal(*refused);
    open_ = true;
    text_.resize(kChunk + kMaxLineBytes + 1);
    unquoted_.reserve(kMaxLineBytes + 1);
    cells_.reserve(64);
    if (auto headerError = ReadHeader()) return headerError;
    if (source_.Regular()) {
        notesPath_ = path;
        notesPath_ += ".runs.txt";
        if (!std::filesystem::exists(notesPath_) && path.extension() == ".zst") {
            notesPath_ = path;
            notesPath_.replace_extension();
            notesPath_ += ".runs.txt";
        }
        ReadRunNotes();
    }
    return std::nullopt;
}

bool LogReader::Fill(std::size_t& budget, std::optional<std::string>& error) {
    if (begin_ > 0) {
        std::memmove(text_.data(), text_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    const LogSource::Got got = source_.Read(text_.data() + end_, text_.size() - end_, budget);
    if (got.error) error = "Could not read the log " + name_ + ": " + *got.error;
    if (got.damage) {
        damage_ = "The compressed log " + name_ + " is damaged after line " + DecimalText(lines_) +
                  ": zstd says \"" + *got.damage + "\"; the lines before it were read.";
        eof_ = true;
    }
    end_ += got.bytes;
    return got.bytes > 0;
}

std::optional<std::string> LogReader::ReadHeader() {
    std::size_t budget = kMaxLineBytes;
    for (;;) {
        const char* start = text_.data() + begin_;
        const char* newline = static_cast<const char*>(std::memchr(start, '\n', end_ - begin_));
        if (newline) {
            std::string_view line(start, static_cast<std::size_t>(newline - start));
            if (line.ends_with('\r')) line.remove_suffix(1);
            lines_ = 1;
            begin_ = static_cast<std::size_t>(newline - text_.data()) + 1;
            return CheckHeader(line);
        }
        const std::string_view sofar(start, end_ - begin_);
        if (!LooksLikeText(sofar.substr(0, 512)))
            return Refusal("it is not a log of Zarvel's: line 1 holds bytes that are not text.");
        if (end_ - begin_ > kMaxLineBytes)
            return Refusal("it is not a log of Zarvel's: line 1 is longer than " +
                           DecimalText(static_cast<long long>(kMaxLineBytes)) + " bytes.");
        std::optional<std::string> error;
        if (!Fill(budget, error)) {
            if (error) return error;
            if (damage_) return Refusal(*damage_);
            if (source_.Compressed() && source_.InFrame())
                return Refusal("it is compressed, and cut off before its first line ends.");
            if (end_ == begin_)
                return Refusal(source_.Compressed() ? "it holds no text once uncompressed." : "it is empty.");
            return Refusal("it is not a log of Zarvel's: its only line, \"" + Shown(sofar) +
                           "\", has no end and is no log's header.");
        }
        budget = kMaxLineBytes;
    }
}

std::optional<std::string> LogReader::CheckHeader(std::string_view line) {
    if (!LooksLikeText(line.substr(0, 512)))
        return Refusal("it is not a log of Zarvel's: line 1 holds bytes that are not text.");
    if (line == kOldHeader) {
        return Refusal(
            "it is a log of an older Zarvel, with seven columns "
            "(time,run,sample,seconds,size_kb,folder,sync) "
            "and no split of each sample's time, which this Zarvel does not read.");
    }
    std::vector<std::string_view> names;
    for (std::size_t at = 0;;) {
        const std::size_t comma = line.find(',', at);
        names.push_back(
            line.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
        if (comma == std::string_view::npos) break;
        at = comma + 1;
    }
    const std::size_t first = kOlderLogColumns;
    bool ours = names.size() >= first;
    for (std::size_t i = 0; ours && i < first; ++i) ours = names[i] == kLogColumnNames[i];
    if (!ours) {
        return Refusal("it is not a log of Zarvel's: line 1, \"" + Shown(line, 60) +
                       "\", is not the log's header.");
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::optional<Column> column;
        if (i < first) {
            column = static_cast<Column>(i);
        } else {
            for (std::size_t later = first; later < kLogColumnNames.size(); ++later)
                if (names[i] == kLogColumnNames[later]) column = static_cast<Column>(later);
        }
        columns_.push_back(column);
    }
    return std::nullopt;
}

std::optional<std::string> LogReader::ReadSome(LogSink& sink, std::size_t maxBytes) {
    if (!open_) return "The log " + (name_.empty() ? std::string("(none)") : name_) + " is not open.";
    atEnd_ = false;
    std::size_t budget = std::max<std::size_t>(maxBytes, 1);
    while (budget > 0) {
        std::optional<std::string> error;
        if (eof_ || !Fill(budget, error)) {
            if (error) return error;
            atEnd_ = true;
            break;
        }
        ParseLines(sink);
        // A pipe's next read would wait for its writer: what it had is enough for now.
        if (!source_.Regular()) break;
    }
    ParseLines(sink);
    return std::nullopt;
}

void LogReader::ParseLines(LogSink& sink) {
    std::string why;
    while (begin_ < end_) {
        const char* start = text_.data() + begin_;
        const char* end = text_.data() + end_;
        if (skipping_) {
            const char* newline = static_cast<const char*>(std::memchr(start, '\n', end_ - begin_));
            if (!newline) {
                begin_ = end_;
                return;
            }
            skipping_ = false;
            begin_ = static_cast<std::size_t>(newline - text_.data()) + 1;
            continue;
        }
        long long inside = 0;
        const char* newline = LineEnd(start, end, inside);
        if (!newline) {
            if (end_ - begin_ > kMaxLineBytes) {
                ++lines_;
                NoteBad(lines_, "it is longer than " + DecimalText(static_cast<long long>(kMaxLineBytes)) +
                                    " bytes, and no line of a log is");
                skipping_ = true;
                begin_ = end_;
            }
            return;
        }
        std::string_view line(start, static_cast<std::size_t>(newline - start));
        const long long number = lines_ + 1;
        lines_ += 1 + inside;
        begin_ = static_cast<std::size_t>(newline - text_.data()) + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.size() > kMaxLineBytes) {
            NoteBad(number, "it is longer than " + DecimalText(static_cast<long long>(kMaxLineBytes)) +
                                " bytes, and no line of a log is");
        } else if (line.empty()) {
            NoteBad(number, "it is empty");
        } else if (ParseLine(line, why)) {
            TakeParsed(sink, number);
        } else {
            NoteBad(number, std::move(why));
        }
    }
}

void LogReader::NoteBad(long long line, std::string why) {
    ++badLines_;
    if (firstBad_.size() < kFirstBadKept) firstBad_.push_back({line, std::move(why)});
}

bool LogReader::SplitCells(std::string_view line, std::string& why) {
    cells_.clear();
    unquoted_.clear();
    std::size_t at = 0;
    for (;;) {
        if (at < line.size() && line[at] == '"') {
            // A quoted cell, its quotes doubled inside; unquoted_ never grows
            // past its reserve, so that the cells before stay where they are.
            const std::size_t from = unquoted_.size();
            std::size_t next = at + 1;
            for (;;) {
                const std::size_t quote = line.find('"', next);
                if (quote == std::string_view::npos) {
                    why = "a quoted cell has no closing quote";
                    return false;
                }
                unquoted_.append(line.substr(next, quote - next));
                if (quote + 1 < line.size() && line[quote + 1] == '"') {
                    unquoted_ += '"';
                    next = quote + 2;
                    continue;
                }
                at = quote + 1;
                break;
            }
            if (at < line.size() && line[at] != ',') {
                why = "a quoted cell goes on after its closing quote";
                return false;
            }
            cells_.push_back(std::string_view(unquoted_).substr(from));
        } else {
            // Cells are short: a loop beats a call to memchr for each.
            std::size_t stop = at;
            while (stop < line.size() && line[stop] != ',') ++stop;
            cells_.push_back(line.substr(at, stop - at));
            at = stop;
        }
        if (at >= line.size()) break;
        ++at;  // the comma
        if (cells_.size() > columns_.size()) break;
    }
    if (cells_.size() != columns_.size()) {
        why = "it has " + Counted(static_cast<long long>(cells_.size()), "cell", "cells") +
              (cells_.size() > columns_.size() ? " or more" : "") + ", not the header's " +
              DecimalText(static_cast<long long>(columns_.size()));
        return false;
    }
    return true;
}

bool LogReader::ParseLine(std::string_view line, std::string& why) {
    if (!SplitCells(line, why)) return false;
    SampleStamp& stamp = record_.sample.stamp;
    std::optional<float> parts[3];
    std::optional<float> phases[4];
    // NaN where the file was kept, or the log has no delete column.
    float deleteSeconds = std::numeric_limits<float>::quiet_NaN();
    SleepReason reason = SleepReason::None;
    std::string_view othersCell;
    const std::size_t count = columns_.size();
    for (std::size_t index = 0; index < count; ++index) {
        const std::string_view cell = cells_[index];
        if (!columns_[index]) continue;
        switch (*columns_[index]) {
            case Column::Time:
                if (!ParseTime(cell, stamp.when)) {
                    why = "the time \"" + Shown(cell) + "\" is not as 2026-12-16T14:03:12.345+01:00";
                    return false;
                }
                break;
            case Column::Run:
                if (!ParseCount(cell, stamp.run) || stamp.run < 1) {
                    why = "the run \"" + Shown(cell) + "\" is not a whole number from 1";
                    return false;
                }
                break;
            case Column::Sample:
                if (!ParseCount(cell, stamp.number) || stamp.number < 1) {
                    why = "the sample's number \"" + Shown(cell) + "\" is not a whole number from 1";
                    return false;
                }
                break;
            case Column::Seconds:
                if (!ParseSeconds(cell, record_.sample.seconds)) {
                    why = "the seconds \"" + Shown(cell) + "\" are not a number of seconds";
                    return false;
                }
                break;
            case Column::SizeKb: {
                // Mostly a whole number: "2000".
                if (long long whole = 0; ParseCount(cell, whole)) {
                    stamp.sizeKilobytes = static_cast<double>(whole);
                    break;
                }
                const auto read =
                    std::from_chars(cell.data(), cell.data() + cell.size(), stamp.sizeKilobytes);
                if (cell.empty() || read.ec != std::errc() || read.ptr != cell.data() + cell.size() ||
                    !std::isfinite(stamp.sizeKilobytes)) {
                    why = "the size \"" + Shown(cell) + "\" is not a number of kilobytes";
                    return false;
                }
                break;
            }
            case Column::Folder:
                if (cell.empty()) {
                    why = "the folder is empty";
                    return false;
                }
                // Kept from line to line while it stays the same.
                if (cell != record_.folder.native()) record_.folder = std::string(cell);
                break;
            case Column::Sync:
                if (cell == "yes") {
                    stamp.sync = true;
                } else if (cell == "no") {
                    stamp.sync = false;
                } else {
                    why = "sync \"" + Shown(cell) + "\" is neither yes nor no";
                    return false;
                }
                break;
            case Column::Cpu:
            case Column::CpuWait:
            case Column::Asleep: {
                const auto part =
                    static_cast<std::size_t>(*columns_[index]) - static_cast<std::size_t>(Column::Cpu);
                if (!ParseOptionalSeconds(cell, parts[part])) {
                    why = "the split's \"" + Shown(cell) + "\" is not a number of seconds";
                    return false;
                }
                break;
            }
            case Column::Open:
            case Column::Write:
            case Column::Flush:
            case Column::Close: {
                const auto phase =
                    static_cast<std::size_t>(*columns_[index]) - static_cast<std::size_t>(Column::Open);
                if (!ParseOptionalSeconds(cell, phases[phase])) {
                    why = "the phase's \"" + Shown(cell) + "\" is not a number of seconds";
                    return false;
                }
                break;
            }
            case Column::Delete:
                if (!cell.empty() && !ParseSeconds(cell, deleteSeconds)) {
                    why = "the delete's \"" + Shown(cell) + "\" is not a number of seconds";
                    return false;
                }
                break;
            case Column::Reason:
                reason = ReasonOfCell(cell);
                break;
            case Column::Others:
                othersCell = cell;
                break;
        }
    }
    SampleSplit& split = stamp.split;
    if (parts[0] && parts[1] && parts[2]) {
        split = {*parts[0], *parts[1], *parts[2], SplitKind::Full};
    } else if (parts[0] && !parts[1] && !parts[2]) {
        split = {*parts[0], 0, 0, SplitKind::WorkingOnly};
    } else if (!parts[0] && !parts[1] && !parts[2]) {
        split = {};
    } else {
        why = "the split has waiting or asleep without working";
        return false;
    }
    const int phasesGiven =
        (phases[0] ? 1 : 0) + (phases[1] ? 1 : 0) + (phases[2] ? 1 : 0) + (phases[3] ? 1 : 0);
    if (phasesGiven == 4) {
        stamp.phases = {*phases[0], *phases[1], *phases[2], *phases[3], true};
    } else if (phasesGiven == 3 && !phases[2] && !stamp.sync) {
        // Without sync there is no flush to time: the log leaves its cell empty.
        stamp.phases = {*phases[0], *phases[1], 0, *phases[3], true};
    } else if (phasesGiven == 0) {
        stamp.phases = {};
    } else {
        why = "it has some of the phases open, write, flush and close but not all four";
        return false;
    }
    record_.sample.others.reset();
    if (!othersCell.empty()) {
        std::string othersWhy;
        std::optional<OtherWriters> others = ParseOthersText(othersCell, &othersWhy);
        if (!others) {
            why = "the others' cell is not as the log writes it: " + Shown(othersWhy, 200);
            return false;
        }
        // The window as it was read: from kOthersLead before the sample to its end.
        others->from = stamp.when - kOthersLead;
        others->to = stamp.when + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                      std::chrono::duration<double>(record_.sample.seconds));
        record_.sample.others = std::make_shared<const OtherWriters>(std::move(*others));
    }
    stamp.deleteSeconds = deleteSeconds;
    stamp.reason = reason;
    return true;
}

void LogReader::TakeParsed(LogSink& sink, long long line) {
    SampleStamp& stamp = record_.sample.stamp;
    if (folders_.empty() || folders_[stamp.folder].native() != record_.folder.native()) {
        const auto found = std::find(folders_.begin(), folders_.end(), record_.folder);
        stamp.folder = static_cast<std::uint32_t>(found - folders_.begin());
        if (found == folders_.end()) folders_.push_back(record_.folder);
    }
    if (runs_.empty() || stamp.run != runs_.back().run || stamp.number <= lastNumber_) {
        LogRun run;
        run.run = stamp.run;
        run.folder = record_.folder;
        run.sizeKilobytes = stamp.sizeKilobytes;
        run.sync = stamp.sync;
        run.firstLine = line;
        run.first = stamp.when;
        const std::size_t occurrence = static_cast<std::size_t>(std::count_if(
            runs_.begin(), runs_.end(), [&](const LogRun& other) { return other.run == stamp.run; }));
        MatchNote(run, occurrence);
        runs_.push_back(std::move(run));
        sink.BeginRun(runs_.back(), runs_.size() - 1);
    }
    LogRun& run = runs_.back();
    ++run.samples;
    run.last = stamp.when;
    lastNumber_ = stamp.number;
    ++samples_;
    sink.Take(record_);
}

void LogReader::ReadRunNotes() {
    if (notesPath_.empty()) return;
    struct stat status {};
    if (::stat(notesPath_.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return;
    if (status.st_size == notesSize_ || status.st_size > (16 << 20)) return;
    const int fd =
        RetryInterrupted([&] { return ::open(notesPath_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); });
    if (fd < 0) return;
    std::string text(static_cast<std::size_t>(status.st_size), '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t count =
            RetryInterrupted([&] { return ::read(fd, text.data() + got, text.size() - got); });
        if (count <= 0) break;
        got += static_cast<std::size_t>(count);
    }
    static_cast<void>(CloseError(fd));
    text.resize(got);
    notesSize_ = static_cast<std::int64_t>(got);
    notes_.clear();
    std::string_view rest(text);
    while (!rest.empty()) {
        const std::size_t newline = rest.find('\n');
        if (newline == std::string_view::npos) break;  // a line still being written
        const std::optional<RunsFileEntry> entry = ParseRunsFileLine(rest.substr(0, newline));
        rest.remove_prefix(newline + 1);
        if (entry) notes_.push_back({entry->run, std::string(entry->rest)});
    }
}

void LogReader::MatchNote(LogRun& run, std::size_t occurrence) {
    auto find = [&]() -> const RunNote* {
        std::size_t seen = 0;
        for (const RunNote& note : notes_) {
            if (note.run != run.run) continue;
            if (seen++ == occurrence) return &note;
        }
        return nullptr;
    };
    const RunNote* note = find();
    if (!note) {
        ReadRunNotes();  // the file may have grown with the log
        note = find();
    }
    if (!note) return;
    std::optional<RunsFileRest> rest = SplitRunsFileRest(note->rest, run.folder);
    if (!rest) return;
    run.fileSystem = std::move(rest->fileSystem);
    run.writes = std::move(rest->writes);
    run.noted = true;
}

std::optional<std::string> LogReader::Finish(LogSink& sink) {
    if (!open_) return "The log " + (name_.empty() ? std::string("(none)") : name_) + " is not open.";
    if (source_.InFrame() && !damage_) {
        damage_ = "The compressed log " + name_ + " is cut off after line " + DecimalText(lines_) +
                  ": its last frame has no end; the lines before it were read.";
    }
    if (!skipping_ && begin_ < end_) {
        std::string_view line(text_.data() + begin_, end_ - begin_);
        const long long number = lines_ + 1;
        lines_ += 1 + std::count(line.begin(), line.end(), '\n');
        begin_ = end_;
        if (line.ends_with('\r')) line.remove_suffix(1);
        std::string why;
        if (ParseLine(line, why)) {
            TakeParsed(sink, number);
        } else {
            NoteBad(number, "it is cut off (" + why + ")");
        }
    }
    skipping_ = false;
    if (samples_ > 0) return std::nullopt;
    if (badLines_ == 0) return "The log " + name_ + " holds no samples: it has its header alone.";
    std::string text = "Nothing in the log " + name_ + " could be read: ";
    text += Counted(badLines_, "line", "lines");
    text += " did not parse";
    if (!firstBad_.empty())
        text += "; line " + DecimalText(firstBad_.front().line) + ": " + firstBad_.front().what;
    text += ". ";
    text += kAccepted;
    return text;
}

std::vector<std::string> LogReader::Warnings() const {
    std::vector<std::string> warnings;
    if (badLines_ > 0) {
        std::string text =
            name_ + ": " + Counted(badLines_, "line", "lines") +
            (badLines_ == 1 ? " did not parse and was skipped" : " did not parse and were skipped");
        for (std::size_t i = 0; i < firstBad_.size(); ++i) {
            text += i == 0 ? ": " : "; ";
            text += "line " + DecimalText(firstBad_[i].line) + ": " + firstBad_[i].what;
        }
        if (badLines_ > static_cast<long long>(firstBad_.size())) text += "; …";
        warnings.push_back(text + ".");
    }
    if (damage_) warnings.push_back(*damage_);
    return warnings;
}

}  // namespace zarvel
