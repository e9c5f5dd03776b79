/*
 * Runs check_openable_url over a table of addresses and compares only whether each is accepted,
 * not which error a refused one gives.
 */
#include "services/opener.hpp"

#include <gtest/gtest.h>

namespace quillet {
namespace {

TEST(OpenerAddresses, OnlyWebMailAndTelephoneAddresses) {
    struct Case {
        std::string url;
        bool accepted;
    };
    // The explicit length 22 keeps the NUL and the "x" after it in the string. Without it the
    // string would end after 20 characters, as a plain https address that ought to pass.
    const Case cases[] = {
        {"https://platform.openai.com/api-keys", true},
        {"HTTPS://example.org/a?b=c#d", true},
        {"http://127.0.0.1:8080/", true},
        {"mailto:someone@example.org", true},
        {"tel:+33123456789", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"data:text/html,hi", false},
        {"smb://server/share", false},
        {"/usr/bin/xterm", false},
        {"--help", false},
        {"-https://x", false},
        {"https:relative", false},
        {"https:///no-host", false},
        {"https://exa mple.org", false},
        {"https://example.org/\n", false},
        {std::string("https://example.org/\0x", 22), false},
        {"mailto:", false},
        {"", false},
        {"https://" + std::string(9000, 'a'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(check_openable_url(c.url).has_value(), c.accepted);
    }
}

}  // namespace
}  // namespace quillet
