#pragma once

#include <memory>
#include <string>
#include <thread>
#include <variant>

#include "app/probe_metrics.h"
#include "app/stall_feed.h"
#include "app/web_config.h"

namespace zarvel {

// The probe's page over HTTP, on a thread of its own: GET (or HEAD) /metrics
// answers ProbeMetrics's families in Prometheus's text format, collected at
// that request (in its delimited protobuf format, with the native
// histograms, when the request's Accept asks for that); with a StallFeed
// (--serve-stalls), GET /stalls answers its last stalls as JSON; any other
// path is 404, any other method 405. Only Zarvel's own series: no
// exporter's series beside them.
//
// Each answer closes its connection. Connections are served side by side,
// at most kConnections at once (the others wait in the listen queue), each
// for at most kConnectionSeconds; a request line and headers of more than
// kRequestBytes are refused. The server's thread only reads the metrics.
//
// The destructor stops it at once: the listening socket and every
// connection are closed, whatever a client is doing, and the thread is
// joined. No poll of it waits for a timeout.
class MetricsServer {
public:
    static constexpr int kConnections = 32;
    static constexpr int kConnectionSeconds = 10;
    static constexpr std::size_t kRequestBytes = 16 * 1024;

    // Listens on `address` (IPv4 or IPv6, as written: "127.0.0.1", "::1",
    // "0.0.0.0") and `port` (0: one of the system's choice), and serves.
    // When it cannot, what was wrong, as a sentence: "the port is in use
    // (Address already in use)." or "it is not an IPv4 address.".
    // With `access` (--web-config): HTTPS alone where it has TLS (a client
    // that does not speak TLS is closed on), and 401 to a request without a
    // right password where it has users.
    static std::variant<std::unique_ptr<MetricsServer>, std::string> Listen(
        const std::string& address, int port, std::shared_ptr<const ProbeMetrics> metrics,
        std::shared_ptr<WebAccess> access = nullptr, std::shared_ptr<const StallFeed> stalls = nullptr);

    ~MetricsServer();
    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

    // The port it listens on: the one asked for, or the system's choice for 0.
    int Port() const { return port_; }

private:
    MetricsServer(int listening, int wake, int port, std::shared_ptr<const ProbeMetrics> metrics,
                  std::shared_ptr<WebAccess> access, std::shared_ptr<const StallFeed> stalls);
    void Serve();

    int listening_;
    int wake_;  // an eventfd: written once, to stop
    int port_;
    std::shared_ptr<const ProbeMetrics> metrics_;
    std::shared_ptr<WebAccess> access_;
    std::shared_ptr<const StallFeed> stalls_;
    std::thread thread_;
};

// The answer to one request, headers and body, as the server sends it;
// `request` is what came before the empty line that ends the headers.
// With `access`, its own series (zarvel_scrape_refusals_total) follow the
// metrics'; with `stalls`, /stalls is served.
std::string MetricsAnswer(std::string_view request, const ProbeMetrics& metrics,
                          const WebAccess* access = nullptr, const StallFeed* stalls = nullptr);

}  // namespace zarvel
