#include "app/web_config.h"

#include <crypt.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <prometheus/client_metric.h>
#include <prometheus/metric_family.h>
#include <prometheus/metric_type.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "base/decimal_text.h"

namespace zarvel {
namespace {

const std::string kAccepted =
    "the file takes tls_server_config (with cert_file and key_file) and basic_auth_users (each user's "
    "name and bcrypt hash)";

std::string Trim(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

// A value without its comment and quotes; empty with `problem` set for an unclosed quote.
std::string ValueOf(std::string_view raw, std::string& problem) {
    std::string text = Trim(raw);
    if (!text.empty() && (text.front() == '"' || text.front() == '\'')) {
        const char quote = text.front();
        const std::size_t close = text.find(quote, 1);
        if (close == std::string::npos) {
            problem = "a value opened with " + std::string(1, quote) + " is not closed";
            return {};
        }
        const std::string rest = Trim(text.substr(close + 1));
        if (!rest.empty() && rest.front() != '#') {
            problem = "something follows the quoted value";
            return {};
        }
        return text.substr(1, close - 1);
    }
    // A comment starts at a '#' after a space, as YAML reads it.
    if (const std::size_t hash = text.find(" #"); hash != std::string::npos)
        text = Trim(text.substr(0, hash));
    return text;
}

std::string OpenSslError() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "not a PEM file";
    char text[256] = {};
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

bool LoadCertificate(SSL_CTX* context, const WebConfig& config, std::string* problem) {
    if (SSL_CTX_use_certificate_chain_file(context, config.certFile.c_str()) != 1) {
        if (problem)
            *problem = "its cert_file " + config.certFile.string() + " cannot be used: " + OpenSslError();
        return false;
    }
    if (SSL_CTX_use_PrivateKey_file(context, config.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        if (problem)
            *problem = "its key_file " + config.keyFile.string() + " cannot be used: " + OpenSslError();
        return false;
    }
    if (SSL_CTX_check_private_key(context) != 1) {
        if (problem) {
            *problem = "its key_file " + config.keyFile.string() + " is not the key of its cert_file " +
                       config.certFile.string();
        }
        ERR_clear_error();
        return false;
    }
    return true;
}

std::string DecodeBase64(std::string_view text) {
    std::string bytes;
    unsigned int buffer = 0;
    int bits = 0;
    for (char c : text) {
        int value = -1;
        if (c >= 'A' && c <= 'Z')
            value = c - 'A';
        else if (c >= 'a' && c <= 'z')
            value = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            value = c - '0' + 52;
        else if (c == '+')
            value = 62;
        else if (c == '/')
            value = 63;
        else if (c == '=')
            break;
        else
            return {};
        buffer = (buffer << 6) | static_cast<unsigned int>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    return bytes;
}

}  // namespace

std::variant<WebConfig, std::string> ParseWebConfig(std::string_view text,
                                                    const std::filesystem::path& folder) {
    WebConfig config;
    enum class Section { None, Tls, Users } section = Section::None;
    std::size_t sectionIndent = 0;
    std::set<std::string> seen;
    std::istringstream lines{std::string(text)};
    std::string line;
    long long number = 0;
    // "line N: " and the parts, appended one by one.
    auto at = [&](const auto&... parts) {
        std::string text = "line " + DecimalText(number) + ": ";
        ((text += parts), ...);
        return text;
    };
    while (std::getline(lines, line)) {
        ++number;
        if (line.find('\t') != std::string::npos && Trim(line).front() != '#')
            return at("a tab: YAML indents with spaces");
        const std::string trimmed = Trim(line);
        if (trimmed.empty() || trimmed.front() == '#' || trimmed == "---") continue;
        const std::size_t indent = line.find_first_not_of(' ');
        const std::size_t colon = trimmed.find(':');
        if (colon == std::string::npos || colon == 0)
            return at("\"", trimmed, "\" is not a key and its value; ", kAccepted, ".");
        std::string key = Trim(trimmed.substr(0, colon));
        if (key.size() >= 2 && (key.front() == '"' || key.front() == '\'') && key.back() == key.front())
            key = key.substr(1, key.size() - 2);
        std::string problem;
        const std::string value = ValueOf(trimmed.substr(colon + 1), problem);
        if (!problem.empty()) return at(problem + ".");
        if (indent == 0) {
            if (!value.empty() && value != "{}")
                return at(key, " takes its settings on the lines below it, indented; ", kAccepted, ".");
            if (key == "tls_server_config") {
                section = Section::Tls;
            } else if (key == "basic_auth_users") {
                section = Section::Users;
            } else {
                return at("\"", key, "\" is not taken; ", kAccepted, ".");
            }
            if (!seen.insert(key).second) return at(key + " is given twice.");
            sectionIndent = 0;
            continue;
        }
        if (section == Section::None) return at("an indented line under no section; ", kAccepted, ".");
        if (sectionIndent == 0) sectionIndent = indent;
        if (indent != sectionIndent)
            return at("the indent differs from the line above's; nothing is nested deeper.");
        if (value.empty()) return at(key + " has no value.");
        if (section == Section::Tls) {
            std::filesystem::path* path = key == "cert_file"  ? &config.certFile
                                          : key == "key_file" ? &config.keyFile
                                                              : nullptr;
            if (!path) {
                return at("\"" + key +
                          "\" is not taken in tls_server_config, which takes cert_file and key_file.");
            }
            if (!path->empty()) return at(key + " is given twice.");
            *path = (folder / value).lexically_normal();
        } else {
            if (config.users.contains(key)) return at("the user " + key + " is given twice.");
            if (!(value.starts_with("$2a$") || value.starts_with("$2b$") || value.starts_with("$2y$")) ||
                value.size() != 60) {
                return at("the password of ", key,
                          " is not a bcrypt hash ($2y$10$ and 53 characters more, as htpasswd -nBC 10 ", key,
                          " makes it).");
            }
            config.users[key] = value;
        }
    }
    if (config.certFile.empty() != config.keyFile.empty())
        return std::string("tls_server_config takes both cert_file and key_file, or neither.");
    if (seen.contains("tls_server_config") && config.certFile.empty())
        return std::string("tls_server_config takes both cert_file and key_file.");
    return config;
}

std::variant<std::shared_ptr<WebAccess>, std::string> ReadWebConfig(const std::filesystem::path& file) {
    const std::string name = "The web configuration " + file.string();
    std::ifstream in(file, std::ios::binary);
    if (!in) return name + " cannot be read: " + std::strerror(errno) + ".";
    std::ostringstream text;
    text << in.rdbuf();
    if (text.str().size() > (1 << 20)) return name + " is over 1 MiB: it is not a web configuration.";
    auto parsed = ParseWebConfig(text.str(), file.parent_path());
    if (auto* problem = std::get_if<std::string>(&parsed)) return name + " is refused: " + *problem;
    auto made = WebAccess::Make(std::get<WebConfig>(std::move(parsed)));
    if (auto* problem = std::get_if<std::string>(&made)) return name + " is refused: " + *problem + ".";
    return made;
}

bool PasswordMatches(const std::string& password, const std::string& hash) {
    auto data = std::make_unique<crypt_data>();
    const char* made = crypt_r(password.c_str(), hash.c_str(), data.get());
    if (!made || made[0] == '*') return false;
    const std::size_t length = std::strlen(made);
    if (length != hash.size()) return false;
    // Every byte compared, so that the time does not say how much matched.
    unsigned char differ = 0;
    for (std::size_t i = 0; i < length; ++i) differ |= static_cast<unsigned char>(made[i] ^ hash[i]);
    return differ == 0;
}

std::variant<std::shared_ptr<WebAccess>, std::string> WebAccess::Make(WebConfig config) {
    std::shared_ptr<WebAccess> access(new WebAccess(std::move(config)));
    if (access->config_.Tls()) {
        SSL_CTX* context = SSL_CTX_new(TLS_server_method());
        if (!context) return "OpenSSL cannot start: " + OpenSslError();
        access->tls_ = context;
        // TLS 1.2 and above, as the exporters take by default.
        SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
        SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        std::string problem;
        if (!LoadCertificate(context, access->config_, &problem)) return problem;
    }
    return access;
}

WebAccess::~WebAccess() { SSL_CTX_free(static_cast<SSL_CTX*>(tls_)); }

bool WebAccess::Authorised(std::string_view request) {
    if (config_.users.empty()) return true;
    // The header's name in any case, after a line's end.
    std::string lower(request);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    const std::size_t at = lower.find("\r\nauthorization:");
    if (at == std::string::npos) return false;
    const std::size_t start = at + std::strlen("\r\nauthorization:");
    const std::size_t end = request.find("\r\n", start);
    const std::string value = Trim(request.substr(start, end == std::string_view::npos ? end : end - start));
    if (value.size() < 6) return false;
    std::string scheme = value.substr(0, 6);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (scheme != "basic ") return false;
    const std::string encoded = Trim(value.substr(6));
    if (accepted_.contains(encoded)) return true;
    const std::string pair = DecodeBase64(encoded);
    const std::size_t colon = pair.find(':');
    if (colon == std::string::npos) return false;
    const auto user = config_.users.find(pair.substr(0, colon));
    if (user == config_.users.end()) return false;
    if (!PasswordMatches(pair.substr(colon + 1), user->second)) return false;
    if (accepted_.size() < 64) accepted_.insert(encoded);
    return true;
}

std::vector<prometheus::MetricFamily> WebAccess::Families() const {
    prometheus::MetricFamily family;
    family.name = "zarvel_scrape_refusals_total";
    family.help = "Requests answered 401 for a missing or wrong password (--web-config).";
    family.type = prometheus::MetricType::Counter;
    prometheus::ClientMetric metric;
    metric.counter.value = static_cast<double>(refused_.load(std::memory_order_relaxed));
    family.metric.push_back(std::move(metric));
    return {std::move(family)};
}

std::string RefusedAnswer() {
    return "HTTP/1.1 401 Unauthorized\r\n"
           "WWW-Authenticate: Basic realm=\"zarvel\", charset=\"UTF-8\"\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n"
           "Content-Length: 13\r\n"
           "Connection: close\r\n"
           "\r\n"
           "Unauthorized\n";
}

}  // namespace zarvel
