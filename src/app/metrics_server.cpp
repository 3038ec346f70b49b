#include "app/metrics_server.h"

#include <prometheus/text_serializer.h>

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <locale>
#include <sstream>
#include <vector>

#include "app/metrics_protobuf.h"
#include "base/clock.h"
#include "base/decimal_text.h"
#include "base/system_error_text.h"

namespace zarvel {
namespace {

// A socket bound to the address and port and listening, or what was wrong.
std::variant<int, std::string> ListeningSocket(const std::string& address, int port) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family = AF_INET;
    if (address.find(':') != std::string::npos) {
        family = AF_INET6;
        auto* ipv6 = reinterpret_cast<sockaddr_in6*>(&storage);
        ipv6->sin6_family = AF_INET6;
        ipv6->sin6_port = htons(static_cast<std::uint16_t>(port));
        if (::inet_pton(AF_INET6, address.c_str(), &ipv6->sin6_addr) != 1)
            return std::string("it is not an IPv6 address.");
        length = sizeof(sockaddr_in6);
    } else {
        auto* ipv4 = reinterpret_cast<sockaddr_in*>(&storage);
        ipv4->sin_family = AF_INET;
        ipv4->sin_port = htons(static_cast<std::uint16_t>(port));
        if (::inet_pton(AF_INET, address.c_str(), &ipv4->sin_addr) != 1)
            return std::string("it is not an IPv4 address.");
        length = sizeof(sockaddr_in);
    }
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return "no socket: " + SystemErrorText(errno) + ".";
    auto failed = [fd](std::string problem) -> std::variant<int, std::string> {
        ::close(fd);
        return problem;
    };
    const int yes = 1;
    // So that a port left in TIME_WAIT by the last probe is not taken for one in use.
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0)
        return failed("no socket: " + SystemErrorText(errno) + ".");
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&storage), length) != 0) {
        const int code = errno;
        if (code == EADDRINUSE) return failed("the port is in use (" + SystemErrorText(code) + ").");
        if (code == EADDRNOTAVAIL)
            return failed("the address is not one of this machine's (" + SystemErrorText(code) + ").");
        if (code == EACCES)
            return failed("a port below 1024 takes privileges (" + SystemErrorText(code) + ").");
        return failed(SystemErrorText(code) + ".");
    }
    if (::listen(fd, SOMAXCONN) != 0) return failed(SystemErrorText(errno) + ".");
    return fd;
}

int PortOf(int fd) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return 0;
    if (storage.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
}

std::string Answer(std::string_view status, std::string_view type, const std::string& body, bool withBody,
                   std::string_view extraHeaders = {}) {
    std::string answer = "HTTP/1.1 ";
    answer += status;
    answer += "\r\nContent-Type: ";
    answer += type;
    answer += "\r\nContent-Length: " + DecimalText(static_cast<long long>(body.size()));
    answer += "\r\n";
    answer += extraHeaders;
    answer += "Connection: close\r\n\r\n";
    if (withBody) answer += body;
    return answer;
}

// The value of the request's header `name` (in lower case), its blanks
// trimmed; empty when it has none. Header names are matched in any case.
std::string_view HeaderValue(std::string_view request, std::string_view name) {
    std::size_t at = request.find("\r\n");
    while (at != std::string_view::npos && at + 2 < request.size()) {
        const std::size_t start = at + 2;
        at = request.find("\r\n", start);
        const std::string_view line = request.substr(start, at == std::string_view::npos ? at : at - start);
        const std::size_t colon = line.find(':');
        if (colon != name.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < colon && same; ++i)
            same = static_cast<char>(std::tolower(static_cast<unsigned char>(line[i]))) == name[i];
        if (!same) continue;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        return value;
    }
    return {};
}

std::string PlainAnswer(std::string_view status, const std::string& body, bool withBody = true,
                        std::string_view extraHeaders = {}) {
    return Answer(status, "text/plain; charset=utf-8", body, withBody, extraHeaders);
}

// One client's connection: its request as it comes, then its answer as it goes.
struct Connection {
    enum class State { Handshaking, Reading, Answering, Draining };
    int fd = -1;
    State state = State::Reading;
    SSL* ssl = nullptr;  // with TLS
    short wants = 0;     // with TLS: what OpenSSL waits for, POLLIN or POLLOUT; 0: as the state says
    std::string in;
    std::string out;
    std::size_t sent = 0;
    Clock::time_point deadline;
};

// What a TLS call's failure means for the poll: the events it waits for, or 0 for a connection to close.
short WantsOf(SSL* ssl, int result) {
    switch (SSL_get_error(ssl, result)) {
        case SSL_ERROR_WANT_READ:
            return POLLIN;
        case SSL_ERROR_WANT_WRITE:
            return POLLOUT;
        default:
            return 0;
    }
}

// Bytes read into `buffer`: above 0 read, 0 the client closed or failed, -1 none yet.
ssize_t ReadSome(Connection& connection, char* buffer, std::size_t size) {
    if (!connection.ssl) {
        const ssize_t got = ::recv(connection.fd, buffer, size, 0);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return -1;
        return got < 0 ? 0 : got;
    }
    const int got = SSL_read(connection.ssl, buffer, static_cast<int>(size));
    if (got > 0) {
        connection.wants = 0;
        return got;
    }
    connection.wants = WantsOf(connection.ssl, got);
    return connection.wants ? -1 : 0;
}

// Bytes sent: at least 0, or -1 for a connection to close.
ssize_t WriteSome(Connection& connection, const char* data, std::size_t size) {
    if (!connection.ssl) {
        const ssize_t put = ::send(connection.fd, data, size, MSG_NOSIGNAL);
        if (put < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
        return put;
    }
    const int put = SSL_write(connection.ssl, data, static_cast<int>(size));
    if (put > 0) {
        connection.wants = 0;
        return put;
    }
    connection.wants = WantsOf(connection.ssl, put);
    return connection.wants ? 0 : -1;
}

}  // namespace

std::string MetricsAnswer(std::string_view request, const ProbeMetrics& metrics, const WebAccess* access,
                          const StallFeed* stalls) {
    const std::string_view line = request.substr(0, request.find("\r\n"));
    const std::size_t first = line.find(' ');
    const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos || !line.substr(second + 1).starts_with("HTTP/"))
        return PlainAnswer("400 Bad Request", "Not an HTTP request.\n");
    const std::string_view method = line.substr(0, first);
    const std::string_view target = line.substr(first + 1, second - first - 1);
    const bool head = method == "HEAD";
    if (method != "GET" && !head)
        return PlainAnswer("405 Method Not Allowed", "Only GET and HEAD are answered.\n", true,
                           "Allow: GET, HEAD\r\n");
    const std::string_view path = target.substr(0, target.find('?'));
    if (path == "/stalls") {
        if (!stalls) {
            return PlainAnswer("404 Not Found",
                               "Zarvel's metrics are at /metrics; /stalls is served with --serve-stalls.\n",
                               !head);
        }
        return Answer("200 OK", "application/json; charset=utf-8", stalls->Text(), !head);
    }
    if (path != "/metrics") return PlainAnswer("404 Not Found", "Zarvel's metrics are at /metrics.\n", !head);
    // Prometheus asks for protobuf with native histograms on, and gets them in it.
    if (AcceptsProtobuf(HeaderValue(request, "accept")))
        return Answer("200 OK", kProtobufContentType, metrics.Protobuf(), !head);
    std::ostringstream text;
    text.imbue(std::locale::classic());
    std::vector<prometheus::MetricFamily> families = metrics.Collect();
    if (access) {
        for (prometheus::MetricFamily& family : access->Families()) families.push_back(std::move(family));
    }
    prometheus::TextSerializer().Serialize(text, families);
    return Answer("200 OK", "text/plain; version=0.0.4; charset=utf-8", text.str(), !head);
}

std::variant<std::unique_ptr<MetricsServer>, std::string> MetricsServer::Listen(
    const std::string& address, int port, std::shared_ptr<const ProbeMetrics> metrics,
    std::shared_ptr<WebAccess> access, std::shared_ptr<const StallFeed> stalls) {
    std::variant<int, std::string> listening = ListeningSocket(address, port);
    if (auto* problem = std::get_if<std::string>(&listening)) return std::move(*problem);
    const int fd = std::get<int>(listening);
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        const int code = errno;
        ::close(fd);
        return "no event to stop it by: " + SystemErrorText(code) + ".";
    }
    return std::unique_ptr<MetricsServer>(
        new MetricsServer(fd, wake, PortOf(fd), std::move(metrics), std::move(access), std::move(stalls)));
}

MetricsServer::MetricsServer(int listening, int wake, int port, std::shared_ptr<const ProbeMetrics> metrics,
                             std::shared_ptr<WebAccess> access, std::shared_ptr<const StallFeed> stalls)
    : listening_(listening),
      wake_(wake),
      port_(port),
      metrics_(std::move(metrics)),
      access_(std::move(access)),
      stalls_(std::move(stalls)) {
    // The signals stay with the program's other threads: the server's thread
    // starts with them all blocked.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    thread_ = std::thread(&MetricsServer::Serve, this);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

MetricsServer::~MetricsServer() {
    const std::uint64_t one = 1;
    if (::write(wake_, &one, sizeof one) != static_cast<ssize_t>(sizeof one)) {
        // An eventfd written once cannot be full; the thread is joined all the same.
    }
    thread_.join();
    ::close(wake_);
    ::close(listening_);
}

void MetricsServer::Serve() {
    std::vector<Connection> connections;
    std::vector<pollfd> watched;
    auto closeConnection = [](Connection& connection) {
        SSL_free(connection.ssl);
        connection.ssl = nullptr;
        ::close(connection.fd);
        connection.fd = -1;
    };
    // After an accept that failed for want of descriptors or memory, the
    // listening socket is left alone a while, rather than polled at once again.
    Clock::time_point acceptAgain{};
    for (;;) {
        const Clock::time_point now = Clock::now();
        for (Connection& connection : connections) {
            if (connection.deadline <= now) closeConnection(connection);
        }
        std::erase_if(connections, [](const Connection& connection) { return connection.fd < 0; });

        watched.clear();
        watched.push_back({wake_, POLLIN, 0});
        const bool room = connections.size() < static_cast<std::size_t>(kConnections) && now >= acceptAgain;
        watched.push_back({room ? listening_ : -1, POLLIN, 0});
        int timeout = -1;
        if (now < acceptAgain)
            timeout =
                static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(acceptAgain - now).count());
        for (const Connection& connection : connections) {
            const short events = connection.wants != 0                              ? connection.wants
                                 : connection.state == Connection::State::Answering ? POLLOUT
                                                                                    : POLLIN;
            watched.push_back({connection.fd, events, 0});
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(connection.deadline - now).count();
            const int bounded = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
            timeout = timeout < 0 ? bounded : std::min(timeout, bounded);
        }
        if (::poll(watched.data(), watched.size(), timeout) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (watched[0].revents != 0) break;

        for (std::size_t i = 0; i < connections.size(); ++i) {
            Connection& connection = connections[i];
            const short ready = watched[i + 2].revents;
            if (ready == 0) continue;
            if (connection.state == Connection::State::Handshaking) {
                // Plain HTTP, or anything else that is not TLS, fails here and is closed on.
                const int done = SSL_accept(connection.ssl);
                if (done != 1) {
                    connection.wants = WantsOf(connection.ssl, done);
                    if (connection.wants == 0) closeConnection(connection);
                    continue;
                }
                connection.wants = 0;
                connection.state = Connection::State::Reading;
            }
            if (connection.state != Connection::State::Answering) {
                char buffer[4096];
                const ssize_t got = ReadSome(connection, buffer, sizeof buffer);
                if (got == 0) {
                    closeConnection(connection);
                    continue;
                }
                if (got < 0 || connection.state == Connection::State::Draining) continue;
                connection.in.append(buffer, static_cast<std::size_t>(got));
                // TLS may hold more of the request than the socket shows: read it all now.
                while (connection.ssl && SSL_pending(connection.ssl) > 0 &&
                       connection.in.size() <= kRequestBytes) {
                    const ssize_t more = ReadSome(connection, buffer, sizeof buffer);
                    if (more <= 0) break;
                    connection.in.append(buffer, static_cast<std::size_t>(more));
                }
                const std::size_t end = connection.in.find("\r\n\r\n");
                if (std::min(end, connection.in.size()) > kRequestBytes) {
                    connection.out = PlainAnswer("431 Request Header Fields Too Large",
                                                 "The request's headers are too long.\n");
                } else if (end != std::string::npos) {
                    const std::string_view head = std::string_view(connection.in).substr(0, end);
                    if (access_ && !access_->Authorised(head)) {
                        access_->CountRefusal();
                        connection.out = RefusedAnswer();
                    } else {
                        connection.out = MetricsAnswer(head, *metrics_, access_.get(), stalls_.get());
                    }
                } else {
                    continue;
                }
                connection.in.clear();
                connection.state = Connection::State::Answering;
            }
            // Answering: as much as the socket takes now, the rest when it has room.
            const ssize_t put = WriteSome(connection, connection.out.data() + connection.sent,
                                          connection.out.size() - connection.sent);
            if (put < 0) {
                closeConnection(connection);
                continue;
            }
            connection.sent += static_cast<std::size_t>(put);
            if (connection.sent < connection.out.size()) continue;
            // All sent: the client is told so, and what it still sends is read
            // and dropped until it closes, so that a close does not cut the answer short.
            if (connection.ssl) {
                // The TLS close said once; what the client sends after it is dropped as plain bytes.
                (void)SSL_shutdown(connection.ssl);
                SSL_free(connection.ssl);
                connection.ssl = nullptr;
                connection.wants = 0;
            }
            ::shutdown(connection.fd, SHUT_WR);
            connection.out.clear();
            connection.state = Connection::State::Draining;
        }

        if (room && (watched[1].revents & POLLIN) != 0) {
            while (connections.size() < static_cast<std::size_t>(kConnections)) {
                const int fd = ::accept4(listening_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd < 0) {
                    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                        acceptAgain = Clock::now() + std::chrono::milliseconds(100);
                    break;
                }
                Connection connection;
                connection.fd = fd;
                connection.deadline = Clock::now() + std::chrono::seconds(kConnectionSeconds);
                if (access_ && access_->Tls()) {
                    connection.ssl = SSL_new(static_cast<SSL_CTX*>(access_->TlsContext()));
                    if (!connection.ssl || SSL_set_fd(connection.ssl, fd) != 1) {
                        SSL_free(connection.ssl);
                        ::close(fd);
                        continue;
                    }
                    connection.state = Connection::State::Handshaking;
                    connection.wants = POLLIN;
                }
                connections.push_back(std::move(connection));
            }
        }
    }
    for (Connection& connection : connections) {
        if (connection.fd >= 0) closeConnection(connection);
    }
}

}  // namespace zarvel
