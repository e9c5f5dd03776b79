#include "services/http_request_checks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillet {
namespace {

bool starts_with(const std::string& text, std::string_view prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

HttpRequest request_with(std::string method, HttpHeaders headers = {}) {
    return HttpRequest{
        std::move(method), "https://api.example.org/", std::move(headers), {}, std::nullopt};
}

TEST(HttpRequestChecks, AcceptsOnlyTheKnownMethodsAsWritten) {
    for (const char* method : {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"}) {
        EXPECT_TRUE(check_request(request_with(method))) << method;
    }
    for (const char* method : {"TRACE", "CONNECT", "get", "Post", "", "GET ", "POST\r\nX: y"}) {
        SCOPED_TRACE(method);
        auto checked = check_request(request_with(method));
        ASSERT_FALSE(checked);
        EXPECT_TRUE(starts_with(checked.error().message, "Méthode HTTP refusée")) << method;
    }
}

TEST(HttpRequestChecks, RefusesHeadersThatBelongToTheTransportOrBreakTheMessage) {
    struct Case {
        std::string name;
        std::string value;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {"Authorization", "Bearer sk-test", true},
        {"Content-Type", "application/json", true},
        {"X-Empty", "", true},
        {"X-Tab", "a\tb", true},
        {"!#$%&'*+-.^_`|~", "token characters only", true},
        {std::string(256, 'a'), "at the bound", true},
        {"Host", "evil.example", false},
        {"HOST", "evil.example", false},
        {"Content-Length", "0", false},
        {"Transfer-Encoding", "chunked", false},
        {"connection", "close", false},
        {"Expect", "100-continue", false},
        {"Upgrade", "websocket", false},
        {"Bad Name", "v", false},
        {"", "v", false},
        {"X:Colon", "v", false},
        {"Accent-é", "v", false},
        {std::string(257, 'a'), "past the bound", false},
        {"X-Ok", "a\r\nInjected: yes", false},
        {"X-Ok", "a\nInjected: yes", false},
        {"Authorization", "Bearer sk\r", false},
        {"X-Ok", std::string("a\0b", 3), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.substr(0, 40) + ": " + c.value);
        auto checked = check_request(request_with("POST", {{"Accept", "*/*"}, {c.name, c.value}}));
        EXPECT_EQ(static_cast<bool>(checked), c.allowed);
        if (!checked) {
            EXPECT_TRUE(starts_with(checked.error().message, "En-tête HTTP refusé"));
        }
    }
}

TEST(HttpRequestChecks, RefusesAddressTextNoParserShouldSee) {
    for (const std::string& url : std::vector<std::string>{
             "",
             "https://api.example.org/a b",
             "https://api.example.org/\t",
             "https://api.example.org/\x7f",
             std::string("https://api.example.org/\0", 25),
             "https://api.example.org\\@evil.example/",
             "https://api.example.org/" + std::string(16384, 'a'),
         }) {
        SCOPED_TRACE(url.substr(0, 60));
        auto checked = check_url_text(url);
        ASSERT_FALSE(checked);
        EXPECT_TRUE(starts_with(checked.error().message, kHttpScopePrefix));
    }
    EXPECT_TRUE(check_url_text("https://api.example.org/v1/chat?x=%20é#f"));
}

TEST(HttpRequestChecks, ScopeIsSchemeHostAndPortWithTheDefaultPortFilledIn) {
    auto allowed = origin_of(HttpUrlParts{"HTTPS", "API.Example.org", 0, false});
    ASSERT_TRUE(allowed);
    EXPECT_EQ(*allowed, (HttpOrigin{"https", "api.example.org", 443}));
    EXPECT_EQ(*origin_of(HttpUrlParts{"http", "localhost", 0, false}),
              (HttpOrigin{"http", "localhost", 80}));

    struct Case {
        HttpUrlParts url;
        bool inside;
    };
    const std::vector<Case> cases = {
        {{"https", "api.example.org", 443, false}, true},
        {{"https", "api.example.org", 0, false}, true},
        {{"Https", "API.EXAMPLE.ORG", 443, false}, true},
        {{"https", "api.example.org", 8443, false}, false},
        {{"http", "api.example.org", 443, false}, false},
        {{"http", "api.example.org", 0, false}, false},
        {{"https", "api.example.org.evil.example", 443, false}, false},
        {{"https", "evil.example", 443, false}, false},
        {{"https", "api.example.org", 443, true}, false},
        {{"ftp", "api.example.org", 443, false}, false},
        {{"https", "", 443, false}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url.scheme + "://" + c.url.host + ":" + std::to_string(c.url.port) +
                     (c.url.has_user_info ? " with user info" : ""));
        auto checked = check_scope(c.url, *allowed);
        EXPECT_EQ(static_cast<bool>(checked), c.inside);
        if (!checked) {
            EXPECT_TRUE(starts_with(checked.error().message, kHttpScopePrefix));
        }
    }
}

TEST(HttpRequestChecks, AnAddressWithCredentialsIsNeverAnOrigin) {
    auto origin = origin_of(HttpUrlParts{"https", "api.example.org", 443, true});
    ASSERT_FALSE(origin);
    EXPECT_EQ(origin.error().message,
              std::string(kHttpScopePrefix) + " : identifiants dans l'adresse");
}

}  // namespace
}  // namespace quillet
