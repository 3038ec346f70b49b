#include "report/window_percentiles.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <utility>

#include "base/decimal_text.h"
#include "base/duration_text.h"
#include "base/local_time.h"
#include "base/verify.h"

namespace zarvel {

long long NearestRank(long long count, int perMille) {
    VERIFY(count > 0 && perMille > 0 && perMille <= 1000);
    // ceil(count * perMille / 1000) without a product that could overflow.
    const long long whole = count / 1000 * perMille;
    const long long rest = (count % 1000 * perMille + 999) / 1000;
    return std::max(1LL, whole + rest);
}

WindowPercentiles::WindowPercentiles(std::chrono::milliseconds length) : length_(length) {
    VERIFY(length.count() > 0);
}

std::optional<WindowFigures> WindowPercentiles::Add(Clock::time_point when, Sample seconds) {
    const Clock::duration length = length_;
    const Clock::rep since = when.time_since_epoch().count();
    // Floor division, so that a time before 1970 is in the window before.
    Clock::rep index = since / length.count();
    if (since % length.count() < 0) --index;
    const Clock::time_point start{Clock::duration(index * length.count())};
    std::optional<WindowFigures> closed;
    if (!samples_.empty() && start != start_) closed = Close();
    start_ = start;
    samples_.push_back(seconds);
    return closed;
}

std::optional<WindowFigures> WindowPercentiles::Finish() {
    if (samples_.empty()) return std::nullopt;
    return Close();
}

WindowFigures WindowPercentiles::Close() {
    WindowFigures window;
    window.start = start_;
    window.end = start_ + length_;
    window.count = static_cast<long long>(samples_.size());
    // Each rank in turn from the lowest, each search in what lies above the
    // last: three partial passes instead of a sort.
    auto from = samples_.begin();
    Sample* figures[] = {&window.p50, &window.p99, &window.p999};
    const int perMille[] = {500, 990, 999};
    for (int i = 0; i < 3; ++i) {
        const auto at = samples_.begin() + (NearestRank(window.count, perMille[i]) - 1);
        std::nth_element(from, at, samples_.end());
        *figures[i] = *at;
        from = at;
    }
    window.max = *std::max_element(from, samples_.end());
    samples_.clear();
    return window;
}

void WorstWindows::Take(const WindowFigures& window) {
    if (!p99_ || window.p99 > p99_->p99) p99_ = window;
    if (!p999_ || window.p999 > p999_->p999) p999_ = window;
}

std::optional<std::chrono::milliseconds> ParseWindowLength(std::string_view text,
                                                           std::string_view localePoint) {
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    double perUnit = 1;
    for (auto [unit, seconds] : {std::pair<std::string_view, double>{"min", 60}, {"h", 3600}}) {
        if (text.ends_with(unit)) {
            text.remove_suffix(unit.size());
            // The number alone, which ParseDurationText reads as seconds.
            if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text.back())) ||
                                  text.back() == '.' || text.back() == ',' || blank(text.back())))
                return std::nullopt;
            perUnit = seconds;
            break;
        }
    }
    const std::optional<double> seconds = ParseDurationText(text, localePoint);
    if (!seconds) return std::nullopt;
    const double milliseconds = *seconds * perUnit * 1000;
    const double whole = std::round(milliseconds);
    // Whole milliseconds, allowing for the decimal's nearest double ("0.3s").
    if (std::abs(milliseconds - whole) > 1e-6 * std::max(1.0, whole)) return std::nullopt;
    if (whole < 1 || whole > static_cast<double>(kMaxWindowLength.count())) return std::nullopt;
    return std::chrono::milliseconds(static_cast<long long>(whole));
}

std::string WindowLengthRefusal(std::string_view name, std::string_view text) {
    return std::string(name) + " cannot be \"" + std::string(text) +
           "\": it takes the windows' length, from 1 ms up to a day in whole milliseconds, as seconds (10) "
           "or "
           "with a unit: 10s, 500ms, 1min, 1h.";
}

std::string WindowCsvHeader() {
    return "start,end,count,p50_seconds,p99_seconds,p99.9_seconds,max_seconds\n";
}

std::string WindowCsvLine(const WindowFigures& window) {
    std::string line;
    AppendLocalTime(line, window.start);
    line += ',';
    AppendLocalTime(line, window.end);
    line += ',' + DecimalText(window.count);
    for (Sample figure : {window.p50, window.p99, window.p999, window.max}) line += ',' + SampleText(figure);
    line += '\n';
    return line;
}

}  // namespace zarvel
