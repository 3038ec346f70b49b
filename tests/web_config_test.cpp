#include "app/web_config.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace zarvel {
namespace {

constexpr const char* kHash = "$2b$10$Zat36MoM6qI8cmXbz7xndeEVqiZilyVOfjpjhP71AQyKmDXbDnMRO";  // "secret"

TEST(WebConfig, ReadsTheExportersFormatWithCommentsQuotesAndPathsFromItsFolder) {
    const std::string text = std::string(
                                 "# the probe's\n---\ntls_server_config:\n  cert_file: server.crt  # ours\n"
                                 "  key_file: \"/keys/server key.pem\"\n\nbasic_auth_users:\n"
                                 "  alice: ") +
                             kHash + "\n  'bob': '" + kHash + "'\n";
    const auto parsed = ParseWebConfig(text, "/etc/zarvel");
    ASSERT_TRUE(std::holds_alternative<WebConfig>(parsed)) << std::get<std::string>(parsed);
    const WebConfig& config = std::get<WebConfig>(parsed);
    EXPECT_EQ(config.certFile, "/etc/zarvel/server.crt");
    EXPECT_EQ(config.keyFile, "/keys/server key.pem");
    ASSERT_EQ(config.users.size(), 2U);
    EXPECT_EQ(config.users.at("alice"), kHash);
    EXPECT_EQ(config.users.at("bob"), kHash);
    EXPECT_TRUE(config.Tls());
}

TEST(WebConfig, RefusesWhatItDoesNotTakeWithTheLineAndWhatIsTaken) {
    const std::pair<std::string, std::string> cases[] = {
        {"tls_server_config:\n  cert_file: a\n  client_auth_type: RequireAndVerifyClientCert\n",
         "line 3: \"client_auth_type\" is not taken in tls_server_config, which takes cert_file and "
         "key_file."},
        {"http_server_config:\n  http2: false\n",
         "line 1: \"http_server_config\" is not taken; the file takes tls_server_config (with cert_file and "
         "key_file) and basic_auth_users (each user's name and bcrypt hash)."},
        {"basic_auth_users:\n  alice: secret\n",
         "line 2: the password of alice is not a bcrypt hash ($2y$10$ and 53 characters more, as htpasswd "
         "-nBC 10 alice makes it)."},
        {"basic_auth_users:\n\talice: x\n", "line 2: a tab: YAML indents with spaces"},
        {"tls_server_config:\n  cert_file: 'a\n", "line 2: a value opened with ' is not closed."},
        {"tls_server_config:\n  cert_file: a\n    key_file: b\n",
         "line 3: the indent differs from the line above's; nothing is nested deeper."},
        {"tls_server_config: yes\n",
         "line 1: tls_server_config takes its settings on the lines below it, indented; the file takes "
         "tls_server_config (with cert_file and key_file) and basic_auth_users (each user's name and bcrypt "
         "hash)."},
        {"  cert_file: a\n",
         "line 1: an indented line under no section; the file takes tls_server_config (with "
         "cert_file and key_file) and basic_auth_users (each user's name and bcrypt hash)."},
        {"tls_server_config:\n  cert_file: a\n",
         "tls_server_config takes both cert_file and key_file, or neither."},
        {"tls_server_config:\n  cert_file: a\n  cert_file: b\n  key_file: c\n",
         "line 3: cert_file is given twice."},
        {"basic_auth_users:\n  alice:\n", "line 2: alice has no value."},
        {"just words\n",
         "line 1: \"just words\" is not a key and its value; the file takes tls_server_config "
         "(with cert_file and key_file) and basic_auth_users (each user's name and bcrypt hash)."},
    };
    for (const auto& [text, message] : cases) {
        const auto parsed = ParseWebConfig(text, "/etc");
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << text;
        EXPECT_EQ(std::get<std::string>(parsed), message) << text;
    }
}

TEST(WebConfig, ChecksABcryptPasswordAndNothingElse) {
    EXPECT_TRUE(PasswordMatches("secret", kHash));
    EXPECT_FALSE(PasswordMatches("Secret", kHash));
    EXPECT_FALSE(PasswordMatches("", kHash));
    EXPECT_FALSE(PasswordMatches("secret", "$2b$10$notahashatall"));
}

TEST(WebAccess, TakesTheRightBasicHeaderInAnyCaseAndRefusesTheRest) {
    const auto parsed = ParseWebConfig(std::string("basic_auth_users:\n  alice: ") + kHash + "\n", "/");
    ASSERT_TRUE(std::holds_alternative<WebConfig>(parsed));
    auto made = WebAccess::Make(std::get<WebConfig>(parsed));
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<WebAccess>>(made));
    WebAccess& access = *std::get<std::shared_ptr<WebAccess>>(made);
    EXPECT_FALSE(access.Tls());
    const std::string line = "GET /metrics HTTP/1.1\r\nHost: x";
    // "alice:secret", "alice:wrong", "bob:secret", "alice" in base64.
    EXPECT_TRUE(access.Authorised(line + "\r\nAuthorization: Basic YWxpY2U6c2VjcmV0"));
    EXPECT_TRUE(access.Authorised(line + "\r\nauthorization: basic YWxpY2U6c2VjcmV0\r\nAccept: */*"));
    EXPECT_FALSE(access.Authorised(line + "\r\nAuthorization: Basic YWxpY2U6d3Jvbmc="));
    EXPECT_FALSE(access.Authorised(line + "\r\nAuthorization: Basic Ym9iOnNlY3JldA=="));
    EXPECT_FALSE(access.Authorised(line + "\r\nAuthorization: Basic YWxpY2U="));
    EXPECT_FALSE(access.Authorised(line + "\r\nAuthorization: Bearer YWxpY2U6c2VjcmV0"));
    EXPECT_FALSE(access.Authorised(line));
    access.CountRefusal();
    const auto families = access.Families();
    ASSERT_EQ(families.size(), 1U);
    EXPECT_EQ(families[0].name, "zarvel_scrape_refusals_total");
    EXPECT_EQ(families[0].metric.at(0).counter.value, 1);
}

}  // namespace
}  // namespace zarvel
