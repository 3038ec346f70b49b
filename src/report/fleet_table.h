#pragma once

#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zarvel {

// A fleet of probes as one Prometheus sees them (`zarvel --fleet`, the
// window's Fleet…): one row a probed folder, from the answers to a few
// instant queries over the last `since`, ranked worst first.

// One series of an instant vector: its labels and its value.
struct FleetSeries {
    std::map<std::string, std::string> labels;
    double value = 0;
};

// The series of a /api/v1/query answer (`{"status":"success","data":
// {"resultType":"vector","result":[...]}}`); else why it is not one: the
// refusal Prometheus gave ("bad_data: parse error ...") or that the body is
// not the API's JSON at all.
struct FleetRefusal {
    bool notTheApi = false;  // not Prometheus's JSON; else a query refused
    std::string message;
};
std::variant<std::vector<FleetSeries>, FleetRefusal> ParseQueryAnswer(std::string_view body);

// What is asked for a window of `since` (a Prometheus duration: "24h").
enum class FleetQuery {
    Probes,      // one series a probed folder
    ClassicP50,  // from the classic buckets
    ClassicP99,
    ClassicP999,
    NativeP50,  // from the native histogram, where the probe serves one
    NativeP99,
    NativeP999,
    Stalls,      // stalls in the window, by cause and reason
    Errors,      // errors in the window
    InProgress,  // the file in progress now, seconds so far
};
inline constexpr int kFleetQueries = 10;
std::string FleetQueryText(FleetQuery query, std::string_view since);

// Seconds in a Prometheus duration as --since takes it: a whole number and
// one of s, m, h, d, w ("90m", "24h", "7d"), from a minute up to a year;
// below 0 for anything else.
double FleetSinceSeconds(std::string_view since);

// One probed folder of the fleet.
struct FleetProbe {
    std::string instance;
    std::string folder;
    std::string device;
    // Seconds; NaN where there were no samples in the window.
    double p50 = std::numeric_limits<double>::quiet_NaN();
    double p99 = std::numeric_limits<double>::quiet_NaN();
    double p999 = std::numeric_limits<double>::quiet_NaN();
    bool native = false;  // the quantiles are the native histogram's
    // Stalls an hour, by "cause" or "asleep/reason", and their sum.
    std::map<std::string, double> stallsPerHour;
    double stallsPerHourTotal = 0;
    double errors = 0;      // errors counted in the window
    double inProgress = 0;  // the file being written now: seconds so far
};

// The rows from the answers, `answers[q]` the series of query q; ranked worst
// first: the highest p99.9, then the most stalls an hour, then the most
// errors, a probe without samples last.
std::vector<FleetProbe> RankFleet(const std::vector<std::vector<FleetSeries>>& answers, double sinceSeconds);

// The table for a terminal, one line a probe under a heading.
std::string FleetText(const std::vector<FleetProbe>& probes, std::string_view since);
// One JSON object: {"since": ..., "probes": [{...}, ...]}, seconds as numbers, null for none.
std::string FleetJson(const std::vector<FleetProbe>& probes, std::string_view since);
// "12.3 ms", "–" for NaN.
std::string FleetSecondsText(double seconds);
// "asleep/device 2.0, working 0.5", the largest first; "" for none.
std::string FleetStallsText(const FleetProbe& probe);

}  // namespace zarvel
