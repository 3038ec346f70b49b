#include "report/fleet_table.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

#include "base/decimal_text.h"
#include "base/duration_text.h"

namespace zarvel {
namespace {

constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();

// Prometheus writes a sample's value as a string: "0.25", "NaN", "+Inf".
double ValueOf(const nlohmann::json& pair) {
    if (!pair.is_array() || pair.size() != 2 || !pair[1].is_string()) return kNoValue;
    const std::string& text = pair[1].get_ref<const std::string&>();
    if (text == "+Inf") return std::numeric_limits<double>::infinity();
    if (text == "-Inf") return -std::numeric_limits<double>::infinity();
    if (text == "NaN") return kNoValue;
    // The C locale's point whatever the user's: strtod would follow LC_NUMERIC.
    try {
        return nlohmann::json::parse(text).get<double>();
    } catch (const nlohmann::json::exception&) {
        return kNoValue;
    }
}

std::string Label(const FleetSeries& series, const std::string& name) {
    auto found = series.labels.find(name);
    return found == series.labels.end() ? std::string() : found->second;
}

std::string KeyOf(const FleetSeries& series) {
    return Label(series, "instance") + '\x1f' + Label(series, "folder") + '\x1f' + Label(series, "device");
}

const std::vector<FleetSeries>& Answer(const std::vector<std::vector<FleetSeries>>& answers,
                                       FleetQuery query) {
    static const std::vector<FleetSeries> none;
    const auto index = static_cast<std::size_t>(query);
    return index < answers.size() ? answers[index] : none;
}

// NaN sorts below every number: a probe with no samples is the least bad.
double Badness(double value) { return std::isnan(value) ? -std::numeric_limits<double>::infinity() : value; }

nlohmann::json Number(double value) {
    if (!std::isfinite(value)) return nullptr;
    return value;
}

}  // namespace

std::variant<std::vector<FleetSeries>, FleetRefusal> ParseQueryAnswer(std::string_view body) {
    nlohmann::json answer;
    try {
        answer = nlohmann::json::parse(body);
    } catch (const nlohmann::json::exception&) {
        return FleetRefusal{true, "the answer is not JSON"};
    }
    if (!answer.is_object() || !answer.contains("status") || !answer["status"].is_string())
        return FleetRefusal{true, "the answer is JSON without Prometheus's \"status\""};
    if (answer["status"] != "success") {
        std::string message = answer.value("errorType", std::string("error"));
        if (answer.contains("error") && answer["error"].is_string())
            message += ": " + answer["error"].get<std::string>();
        return FleetRefusal{false, message};
    }
    const nlohmann::json& data = answer.value("data", nlohmann::json::object());
    if (!data.is_object() || data.value("resultType", std::string()) != "vector" ||
        !data.contains("result") || !data["result"].is_array())
        return FleetRefusal{true, "the answer holds no instant vector"};
    std::vector<FleetSeries> series;
    for (const nlohmann::json& each : data["result"]) {
        if (!each.is_object()) continue;
        FleetSeries one;
        if (each.contains("metric") && each["metric"].is_object()) {
            for (const auto& [name, value] : each["metric"].items()) {
                if (value.is_string()) one.labels[name] = value.get<std::string>();
            }
        }
        one.value = ValueOf(each.value("value", nlohmann::json()));
        series.push_back(std::move(one));
    }
    return series;
}

std::string FleetQueryText(FleetQuery query, std::string_view since) {
    // Appended, not "[" + since + "]": GCC 12 at -O3 warns of an overlapping copy there (-Wrestrict).
    std::string window = "[";
    window += since;
    window += ']';
    const std::string by = "instance, folder, device";
    auto classic = [&](const char* q) {
        return "histogram_quantile(" + std::string(q) + ", sum by (" + by +
               ", le) (rate(zarvel_file_write_duration_seconds_bucket" + window + ")))";
    };
    auto native = [&](const char* q) {
        return "histogram_quantile(" + std::string(q) + ", sum by (" + by +
               ") (rate(zarvel_file_write_duration_seconds" + window + ")))";
    };
    switch (query) {
        case FleetQuery::Probes:
            return "max by (" + by + ") (max_over_time(zarvel_samples_total" + window + "))";
        case FleetQuery::ClassicP50:
            return classic("0.5");
        case FleetQuery::ClassicP99:
            return classic("0.99");
        case FleetQuery::ClassicP999:
            return classic("0.999");
        case FleetQuery::NativeP50:
            return native("0.5");
        case FleetQuery::NativeP99:
            return native("0.99");
        case FleetQuery::NativeP999:
            return native("0.999");
        case FleetQuery::Stalls:
            return "sum by (" + by + ", cause, reason) (increase(zarvel_stalls_total" + window + "))";
        case FleetQuery::Errors:
            return "sum by (" + by + ") (increase(zarvel_errors_total" + window + "))";
        case FleetQuery::InProgress:
            return "max by (" + by + ") (zarvel_file_in_progress_seconds)";
    }
    return {};
}

double FleetSinceSeconds(std::string_view since) {
    if (since.size() < 2 || since.size() > 12) return -1;
    const char unit = since.back();
    const std::string_view digits = since.substr(0, since.size() - 1);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return -1;
    double number = 0;
    for (char c : digits) number = number * 10 + (c - '0');
    double per = 0;
    switch (unit) {
        case 's':
            per = 1;
            break;
        case 'm':
            per = 60;
            break;
        case 'h':
            per = 3600;
            break;
        case 'd':
            per = 86400;
            break;
        case 'w':
            per = 7 * 86400;
            break;
        default:
            return -1;
    }
    const double seconds = number * per;
    if (seconds < 60 || seconds > 366 * 86400.0) return -1;
    return seconds;
}

std::vector<FleetProbe> RankFleet(const std::vector<std::vector<FleetSeries>>& answers, double sinceSeconds) {
    std::vector<FleetProbe> probes;
    std::map<std::string, std::size_t> rows;
    auto rowOf = [&](const FleetSeries& series) -> FleetProbe& {
        auto [at, added] = rows.try_emplace(KeyOf(series), probes.size());
        if (added) {
            FleetProbe probe;
            probe.instance = Label(series, "instance");
            probe.folder = Label(series, "folder");
            probe.device = Label(series, "device");
            probes.push_back(std::move(probe));
        }
        return probes[at->second];
    };
    for (const FleetSeries& series : Answer(answers, FleetQuery::Probes)) (void)rowOf(series);
    // Classic first, then the native histogram over it where there is one.
    const std::tuple<FleetQuery, double FleetProbe::*, bool> quantiles[] = {
        {FleetQuery::ClassicP50, &FleetProbe::p50, false},
        {FleetQuery::ClassicP99, &FleetProbe::p99, false},
        {FleetQuery::ClassicP999, &FleetProbe::p999, false},
        {FleetQuery::NativeP50, &FleetProbe::p50, true},
        {FleetQuery::NativeP99, &FleetProbe::p99, true},
        {FleetQuery::NativeP999, &FleetProbe::p999, true}};
    for (const auto& [query, member, native] : quantiles) {
        for (const FleetSeries& series : Answer(answers, query)) {
            if (std::isnan(series.value)) continue;
            FleetProbe& probe = rowOf(series);
            probe.*member = series.value;
            if (native) probe.native = true;
        }
    }
    const double hours = sinceSeconds > 0 ? sinceSeconds / 3600 : 1;
    for (const FleetSeries& series : Answer(answers, FleetQuery::Stalls)) {
        if (!std::isfinite(series.value) || series.value <= 0) continue;
        FleetProbe& probe = rowOf(series);
        std::string name = Label(series, "cause");
        if (const std::string reason = Label(series, "reason"); !reason.empty()) name += "/" + reason;
        const double perHour = series.value / hours;
        probe.stallsPerHour[name] += perHour;
        probe.stallsPerHourTotal += perHour;
    }
    for (const FleetSeries& series : Answer(answers, FleetQuery::Errors)) {
        if (std::isfinite(series.value)) rowOf(series).errors = std::round(series.value);
    }
    for (const FleetSeries& series : Answer(answers, FleetQuery::InProgress)) {
        if (std::isfinite(series.value)) rowOf(series).inProgress = series.value;
    }
    std::stable_sort(probes.begin(), probes.end(), [](const FleetProbe& a, const FleetProbe& b) {
        const auto rank = [](const FleetProbe& p) {
            return std::make_tuple(Badness(p.p999), p.stallsPerHourTotal, p.errors, Badness(p.p99),
                                   p.inProgress);
        };
        if (rank(a) != rank(b)) return rank(a) > rank(b);
        return std::tie(a.instance, a.folder, a.device) < std::tie(b.instance, b.folder, b.device);
    });
    return probes;
}

std::string FleetSecondsText(double seconds) {
    if (std::isnan(seconds)) return "–";
    if (std::isinf(seconds)) return seconds > 0 ? "+Inf" : "-Inf";
    return DurationText(seconds);
}

std::string FleetStallsText(const FleetProbe& probe) {
    std::vector<std::pair<std::string, double>> each(probe.stallsPerHour.begin(), probe.stallsPerHour.end());
    std::stable_sort(each.begin(), each.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string text;
    for (const auto& [name, perHour] : each) {
        if (!text.empty()) text += ", ";
        text += name + " " + PlainValueText(std::round(perHour * 10) / 10);
    }
    return text;
}

std::string FleetText(const std::vector<FleetProbe>& probes, std::string_view since) {
    std::vector<std::vector<std::string>> cells;
    cells.push_back({"instance", "folder", "device", "p50", "p99", "p99.9", "stalls/h", "errors",
                     "in progress", "stalls/h by cause"});
    for (const FleetProbe& probe : probes) {
        cells.push_back(
            {probe.instance, probe.folder, probe.device, FleetSecondsText(probe.p50),
             FleetSecondsText(probe.p99), FleetSecondsText(probe.p999) + (probe.native ? " n" : ""),
             PlainValueText(std::round(probe.stallsPerHourTotal * 10) / 10),
             DecimalText(static_cast<long long>(probe.errors)),
             probe.inProgress > 0 ? FleetSecondsText(probe.inProgress) : "–", FleetStallsText(probe)});
    }
    // Widths in characters, not bytes: "µs" and "–" are two bytes in UTF-8.
    auto width = [](const std::string& text) {
        return static_cast<std::size_t>(std::count_if(
            text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
    };
    std::vector<std::size_t> widths(cells.front().size(), 0);
    for (const auto& row : cells) {
        for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], width(row[i]));
    }
    std::string text = "The fleet over the last " + std::string(since) + ", worst first (" +
                       DecimalText(static_cast<long long>(probes.size())) +
                       (probes.size() == 1 ? " probe" : " probes") + "; n: from the native histogram):\n";
    for (const auto& row : cells) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            const bool number = i >= 3 && i <= 8;
            const std::string pad(widths[i] - width(row[i]), ' ');
            if (i > 0) line += "  ";
            line += number ? pad + row[i] : (i + 1 == row.size() ? row[i] : row[i] + pad);
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        text += line + "\n";
    }
    return text;
}

std::string FleetJson(const std::vector<FleetProbe>& probes, std::string_view since) {
    nlohmann::json rows = nlohmann::json::array();
    for (const FleetProbe& probe : probes) {
        nlohmann::json stalls = nlohmann::json::object();
        for (const auto& [name, perHour] : probe.stallsPerHour) stalls[name] = perHour;
        rows.push_back({{"instance", probe.instance},
                        {"folder", probe.folder},
                        {"device", probe.device},
                        {"p50_seconds", Number(probe.p50)},
                        {"p99_seconds", Number(probe.p99)},
                        {"p999_seconds", Number(probe.p999)},
                        {"native", probe.native},
                        {"stalls_per_hour", probe.stallsPerHourTotal},
                        {"stalls_per_hour_by_cause", stalls},
                        {"errors", probe.errors},
                        {"in_progress_seconds", probe.inProgress}});
    }
    nlohmann::json all = {{"since", std::string(since)}, {"probes", rows}};
    return all.dump() + "\n";
}

}  // namespace zarvel
