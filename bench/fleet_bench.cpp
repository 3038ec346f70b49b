// What --fleet takes to rank 200 probes: its ten queries over HTTP, the
// answers read and ranked, the table made. Without an argument the answers
// come from a stand-in for Prometheus in this program (a thread that answers
// every /api/v1/query at once with 200 probes' series, 1,400 for the stalls),
// so the figure is ours alone; with a Prometheus's address, from it.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app/fleet_query.h"
#include "median.h"
#include "report/fleet_table.h"

namespace {

constexpr int kProbes = 200;

std::string Vector(bool stalls) {
    std::string body = R"({"status":"success","data":{"resultType":"vector","result":[)";
    bool first = true;
    const char* causes[] = {"working", "waiting_for_cpu", "asleep",      "asleep",
                            "asleep",  "unexplained",     "not_measured"};
    const char* reasons[] = {"", "", "device", "writeback", "journal", "", ""};
    for (int i = 0; i < kProbes; ++i) {
        for (int c = 0; c < (stalls ? 7 : 1); ++c) {
            if (!first) body += ",";
            first = false;
            body += R"({"metric":{"instance":"host-)" + std::to_string(i) +
                    R"(:9101","folder":"/srv/probe","device":"sda")";
            if (stalls) {
                body += R"(,"cause":")" + std::string(causes[c]) + "\"";
                if (reasons[c][0]) body += R"(,"reason":")" + std::string(reasons[c]) + "\"";
            }
            body += R"(},"value":[1700000000,")" + std::to_string(0.001 * (i % 37 + 1) * (c + 1)) + "\"]}";
        }
    }
    return body + "]}}";
}

void Serve(int listening, const std::atomic<bool>& stop) {
    const std::string plain = Vector(false);
    const std::string stalls = Vector(true);
    while (!stop) {
        const int fd = ::accept(listening, nullptr, nullptr);
        if (fd < 0) {
            if (stop) break;
            continue;
        }
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got <= 0) break;
            request.append(buffer, static_cast<std::size_t>(got));
        }
        const std::string& body = request.find("zarvel_stalls_total") != std::string::npos ? stalls : plain;
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                   std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        std::size_t sent = 0;
        while (sent < answer.size()) {
            const ssize_t put = ::write(fd, answer.data() + sent, answer.size() - sent);
            if (put <= 0) break;
            sent += static_cast<std::size_t>(put);
        }
        ::close(fd);
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    std::string address;
    std::atomic<bool> stop{false};
    std::thread server;
    int listening = -1;
    if (argc > 1) {
        address = argv[1];
    } else {
        listening = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof where;
        if (::bind(listening, reinterpret_cast<sockaddr*>(&where), length) != 0 ||
            ::listen(listening, 64) != 0 ||
            ::getsockname(listening, reinterpret_cast<sockaddr*>(&where), &length) != 0) {
            std::perror("fleet_bench: the stand-in cannot listen");
            return 1;
        }
        address = "http://127.0.0.1:" + std::to_string(ntohs(where.sin_port));
        server = std::thread(Serve, listening, std::cref(stop));
    }
    std::vector<double> times;
    times.reserve(15);
    std::size_t ranked = 0;
    for (int i = 0; i < 15; ++i) {
        times.push_back(zarvel::Milliseconds([&] {
            auto fleet = zarvel::AskFleet(address, "24h");
            if (auto* failure = std::get_if<std::string>(&fleet)) {
                std::fprintf(stderr, "fleet_bench: %s\n", failure->c_str());
                std::exit(1);
            }
            const auto& probes = std::get<std::vector<zarvel::FleetProbe>>(fleet);
            ranked = probes.size();
            (void)zarvel::FleetText(probes, "24h");
        }));
    }
    std::printf(
        "fleet ranked from %s: %zu probes in %.1f ms (median of 15; p90 %.1f ms); goal 2000 ms\n",
        argc > 1 ? address.c_str() : "a stand-in for Prometheus (200 probes' series, 1,400 for the stalls)",
        ranked, zarvel::Median(times), zarvel::Percentile(times, 0.9));
    if (server.joinable()) {
        stop = true;
        // A listening socket shut down wakes its accept, which then fails at once.
        ::shutdown(listening, SHUT_RDWR);
        server.join();
        ::close(listening);
    }
    return 0;
}
