#pragma once

#include <prometheus/collectable.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct CivetCallbacks;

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

// The file read and parsed, its certificate and key loaded once to check
// them; else a message naming the file (and its line) and what is accepted.
std::variant<WebConfig, std::string> ReadWebConfig(const std::filesystem::path& file);

// Whether `password` is the one whose bcrypt hash is `hash` (libxcrypt's
// crypt_r; safe on any thread).
bool PasswordMatches(const std::string& password, const std::string& hash);

// The answers refused for a missing or wrong password, as
// zarvel_scrape_refusals_total.
class ScrapeRefusals : public prometheus::Collectable {
public:
    void Count() { refused_.fetch_add(1, std::memory_order_relaxed); }
    std::vector<prometheus::MetricFamily> Collect() const override;

private:
    std::atomic<unsigned long long> refused_{0};
};

// What the exposer is started with for `config`: civetweb's options for
// listening on `hostAndPort` ("127.0.0.1:9100", "[::1]:9100"), HTTPS only
// with TLS, and its callbacks, which set up TLS from the certificate and key
// and answer 401 (counted in `refusals`) to any request without a right
// password. One probe a process: the callbacks read the configuration held
// here until `Release`.
struct WebServing {
    std::vector<std::string> options;
    std::shared_ptr<CivetCallbacks> callbacks;
};
WebServing ServeWith(const WebConfig& config, const std::string& hostAndPort,
                     std::shared_ptr<ScrapeRefusals> refusals);
void ReleaseWebServing();

}  // namespace zarvel
