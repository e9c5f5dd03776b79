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
    struct Case {
        std::string_view url;
        bool loopback;
    };
    const Case cases[] = {
        {"http://127.0.0.1:1", true},
        {"http://127.5.6.7", true},
        {"http://127.255.255.255", true},
        {"http://127.0.0.0", true},
        {"http://localhost:3", true},
        {"http://LocalHost", true},
        {"http://[::1]", true},
        // Names that only look like the loopback interface.
        {"http://127.attacker.example", false},
        {"http://127.0.0.1.attacker.example", false},
        {"http://127.0.0.1.", false},
        {"http://localhost.evil.example", false},
        {"http://evil-localhost", false},
        // Malformed or abbreviated dotted quads: refused rather than guessed.
        {"http://127.0.0", false},
        {"http://127.1", false},
        {"http://127", false},
        {"http://127.0.0.256", false},
        {"http://127.0.0.01", false},
        {"http://127..0.1", false},
        {"http://127.0.0.1.1", false},
        {"http://0127.0.0.1", false},
        // Other addresses.
        {"http://128.0.0.1", false},
        {"http://126.255.255.255", false},
        {"http://0.0.0.0", false},
        {"http://10.0.0.1", false},
        {"http://[::2]", false},
        {"http://[::ffff:127.0.0.1]", false},
        {"https://api.openai.com", false},
    };
    for (const auto& c : cases) {
        auto origin = parse_origin(c.url);
        ASSERT_TRUE(origin) << c.url << ": " << origin.error().message;
        EXPECT_EQ(origin->is_loopback(), c.loopback) << c.url;
    }
}

}  // namespace
}  // namespace quillet
