#include "app/origin.hpp"

#include <gtest/gtest.h>

namespace quillet {
namespace {

TEST(Origin, ParsesAndSerialisesAbsoluteHttpAddresses) {
    struct Case {
        std::string_view url;
        std::string_view origin;
    };
    const Case cases[] = {
        {"https://api.openai.com", "https://api.openai.com"},
        {"https://api.openai.com/v1/chat/completions", "https://api.openai.com"},
        {"HTTPS://API.OpenAI.com:443/v1", "https://api.openai.com"},
        {"http://127.0.0.1:8080/x?y#z", "http://127.0.0.1:8080"},
        {"http://localhost:80", "http://localhost"},
        {"http://[::1]:9000/", "http://[::1]:9000"},
        {"https://api.openai.com?q", "https://api.openai.com"},
    };
    for (const auto& c : cases) {
        auto origin = parse_origin(c.url);
        ASSERT_TRUE(origin) << c.url << ": " << origin.error().message;
        EXPECT_EQ(origin->serialize(), c.origin) << c.url;
    }
}

TEST(Origin, RefusesAddressesThatCouldHideTheirHost) {
    for (std::string_view url : {
             "",
             "api.openai.com",
             "ftp://api.openai.com",
             "file:///etc/passwd",
             "javascript:alert(1)",
             "https://user@evil.example",
             "https://api.openai.com@evil.example/",
             "https://api.openai.com:pass@evil.example",
             "https://",
             "https://:443",
             "https://api.openai.com:",
             "https://api.openai.com:0",
             "https://api.openai.com:65536",
             "https://api.openai.com:44x",
             "https://api.openai.com /",
             "https://api.openai.com\t",
             "https://api.openai.com\\@evil.example",
             "https://[::1",
             "https://-evil.example",
             "https://evil_host.example",
         }) {
        EXPECT_FALSE(parse_origin(url)) << url;
    }
}

TEST(Origin, KnowsTheLoopbackInterface) {
    for (std::string_view url :
         {"http://127.0.0.1:1", "http://127.5.6.7", "http://localhost:3", "http://[::1]"}) {
        EXPECT_TRUE(parse_origin(url)->is_loopback()) << url;
    }
    for (std::string_view url :
         {"http://128.0.0.1", "http://localhost.evil.example", "https://api.openai.com"}) {
        EXPECT_FALSE(parse_origin(url)->is_loopback()) << url;
    }
}

}  // namespace
}  // namespace quillet
