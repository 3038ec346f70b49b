#include "app/fleet_query.h"

#include <curl/curl.h>

#include <initializer_list>
#include <memory>
#include <mutex>
#include <string_view>

#include "base/decimal_text.h"

namespace zarvel {
namespace {

struct Reply {
    long status = 0;
    std::string contentType;
    std::string body;
};

std::size_t Append(char* data, std::size_t size, std::size_t count, void* to) {
    auto* body = static_cast<std::string*>(to);
    // Prometheus's answers for a fleet are kilobytes; a body of 64 MiB is not one.
    if (body->size() + size * count > (std::size_t{64} << 20)) return 0;
    body->append(data, size * count);
    return size * count;
}

void StartCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A GET of `address`/api/v1/query?query=...; the transfer's error else.
std::variant<Reply, std::string> Query(const std::string& address, const std::string& query) {
    StartCurl();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) return std::string("libcurl could not start");
    std::unique_ptr<char, decltype(&curl_free)> escaped(
        curl_easy_escape(curl.get(), query.data(), static_cast<int>(query.size())), &curl_free);
    std::string url = address;
    while (!url.empty() && url.back() == '/') url.pop_back();
    url += "/api/v1/query?query=";
    url += escaped.get();
    Reply reply;
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &Append);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 3L);
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl.get(), CURLOPT_ACCEPT_ENCODING, "");
    const CURLcode code = curl_easy_perform(curl.get());
    if (code != CURLE_OK) return std::string(error[0] ? error : curl_easy_strerror(code));
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &reply.status);
    char* type = nullptr;
    curl_easy_getinfo(curl.get(), CURLINFO_CONTENT_TYPE, &type);
    if (type) reply.contentType = type;
    return reply;
}

std::string Joined(std::initializer_list<std::string_view> parts) {
    std::string text;
    for (std::string_view part : parts) text += part;
    return text;
}

std::string WhatIsAsked(FleetQuery query) {
    switch (query) {
        case FleetQuery::Probes:
            return "the probes";
        case FleetQuery::ClassicP50:
        case FleetQuery::ClassicP99:
        case FleetQuery::ClassicP999:
            return "the quantiles of the classic histogram";
        case FleetQuery::NativeP50:
        case FleetQuery::NativeP99:
        case FleetQuery::NativeP999:
            return "the quantiles of the native histogram";
        case FleetQuery::Stalls:
            return "the stalls";
        case FleetQuery::Errors:
            return "the errors";
        case FleetQuery::InProgress:
            return "the files in progress";
    }
    return "the fleet";
}

}  // namespace

std::string FleetAddressProblem(const std::string& address) {
    const bool http = address.starts_with("http://");
    const bool https = address.starts_with("https://");
    if (!http && !https)
        return "it takes a Prometheus's address from http:// or https://: http://prometheus:9090.";
    const std::string rest = address.substr(http ? 7 : 8);
    if (rest.empty() || rest.front() == '/' || rest.front() == ':')
        return "it names no host: http://prometheus:9090.";
    if (rest.find_first_of(" \t\n\r") != std::string::npos) return "an address holds no spaces.";
    return {};
}

std::variant<std::vector<FleetProbe>, std::string> AskFleet(const std::string& address,
                                                            const std::string& since) {
    if (std::string problem = FleetAddressProblem(address); !problem.empty())
        return "The address " + address + " cannot be asked: " + problem;
    const double sinceSeconds = FleetSinceSeconds(since);
    std::vector<std::vector<FleetSeries>> answers(kFleetQueries);
    for (int i = 0; i < kFleetQueries; ++i) {
        const auto query = static_cast<FleetQuery>(i);
        const std::string text = FleetQueryText(query, since);
        const std::string asked = Joined({WhatIsAsked(query), " (", text, ")"});
        std::variant<Reply, std::string> reply = Query(address, text);
        if (auto* failure = std::get_if<std::string>(&reply))
            return Joined({"Cannot ask the Prometheus at ", address, " for ", asked, ": ", *failure, "."});
        const Reply& got = std::get<Reply>(reply);
        auto parsed = ParseQueryAnswer(got.body);
        if (auto* refusal = std::get_if<FleetRefusal>(&parsed)) {
            const std::string status = DecimalText(got.status);
            if (refusal->notTheApi) {
                return Joined({"The server at ", address, " is not a Prometheus: asked for ", asked,
                               " at /api/v1/query, it answered HTTP ", status,
                               got.contentType.empty() ? "" : " (", got.contentType,
                               got.contentType.empty() ? "" : ")", ", and ", refusal->message, "."});
            }
            return Joined({"The Prometheus at ", address, " refused the query for ", asked, " (HTTP ", status,
                           "): ", refusal->message, "."});
        }
        answers[static_cast<std::size_t>(i)] = std::move(std::get<std::vector<FleetSeries>>(parsed));
        if (query == FleetQuery::Probes && answers.front().empty()) {
            return Joined({"The Prometheus at ", address, " has no Zarvel series: asked for ", asked,
                           ", it knows no zarvel_samples_total over the last ", since,
                           ". Does it scrape a probe (zarvel --serve)?"});
        }
    }
    return RankFleet(answers, sinceSeconds);
}

}  // namespace zarvel
