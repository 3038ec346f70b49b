#pragma once

#include <prometheus/metric_family.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zarvel {

// The probe's TLS and passwords (--web-config FILE), in the web configuration
// format that Prometheus's exporters read:
//   tls_server_config:
//     cert_file: server.crt      # relative to the file's folder
//     key_file: server.key
//   basic_auth_users:
//     alice: $2y$10$...          # bcrypt, as htpasswd -nBC 10 makes it
// Comments, blank lines and quoted values are taken; any other key is refused.
struct WebConfig {
    std::filesystem::path certFile;  // both or neither; absolute
    std::filesystem::path keyFile;
    std::map<std::string, std::string> users;  // name, bcrypt hash

    bool Tls() const { return !certFile.empty(); }
};

// The configuration in `text`, with paths made absolute from `folder`; else
// "line N: ..." saying what is wrong there and what is taken.
std::variant<WebConfig, std::string> ParseWebConfig(std::string_view text,
                                                    const std::filesystem::path& folder);

// Whether `password` is the one whose bcrypt hash is `hash` (libxcrypt's
// crypt_r; safe on any thread).
bool PasswordMatches(const std::string& password, const std::string& hash);

// What the probe's server asks of a client under --web-config: TLS with the
// certificate and key where they are given, and a right password where users
// are. Read by the server's thread alone, but for the count of refusals.
class WebAccess {
public:
    // The configuration with its certificate and key loaded; else why not.
    static std::variant<std::shared_ptr<WebAccess>, std::string> Make(WebConfig config);
    ~WebAccess();
    WebAccess(const WebAccess&) = delete;
    WebAccess& operator=(const WebAccess&) = delete;

    bool Tls() const { return tls_ != nullptr; }
    // OpenSSL's SSL_CTX, for SSL_new; null without TLS.
    void* TlsContext() const { return tls_; }

    // Whether the request's head (its line and headers) carries the
    // password of a user in an Authorization: Basic header; true when the
    // configuration names no users. A pair once found right is remembered,
    // so that bcrypt runs once, not at every scrape.
    bool Authorised(std::string_view request);
    void CountRefusal() { refused_.fetch_add(1, std::memory_order_relaxed); }
    // zarvel_scrape_refusals_total: requests answered 401.
    std::vector<prometheus::MetricFamily> Families() const;

private:
    explicit WebAccess(WebConfig config) : config_(std::move(config)) {}

    WebConfig config_;
    void* tls_ = nullptr;
    std::set<std::string> accepted_;
    std::atomic<unsigned long long> refused_{0};
};

// The file read and parsed, its certificate and key loaded; else a message
// naming the file (and its line) and what is accepted.
std::variant<std::shared_ptr<WebAccess>, std::string> ReadWebConfig(const std::filesystem::path& file);

// The answer to a request without a right password.
std::string RefusedAnswer();

}  // namespace zarvel
