#include "app/env_key.hpp"

#include <gtest/gtest.h>

#include "app/environment.hpp"

namespace quillet {
namespace {

TEST(EnvKey, TrimsUnicodeWhiteSpaceAndRefusesBlankOrInvalidValues) {
    struct Case {
        const char* raw;
        std::optional<std::string> key;
    };
    const Case cases[] = {
        {nullptr, std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {" \t\r\n ", std::nullopt},
        {"\u00a0\u3000\u2028", std::nullopt},
        {"sk-abc", "sk-abc"},
        {"  sk-abc \n", "sk-abc"},
        {"\n\tsk-abc\r\n", "sk-abc"},
        {"\u00a0sk-abc\u2003", "sk-abc"},
        {"sk abc", "sk abc"},
        {"sk-\xff\xfe", std::nullopt},
        {"\xc3\x28", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(openai_key_from_env(c.raw), c.key) << (c.raw ? c.raw : "(unset)");
    }
}

TEST(EnvKey, ReadsThisProcesssVariable) {
    ASSERT_TRUE(set_environment_variable("OPENAI_API_KEY", "  sk-from-env\n"));
    EXPECT_EQ(read_openai_env_key(), "sk-from-env");
    // Non-ASCII survives the system's encoding (UTF-16 on Windows).
    ASSERT_TRUE(set_environment_variable("OPENAI_API_KEY", "\u00a0sk-cl\u00e9\u2003"));
    EXPECT_EQ(read_openai_env_key(), "sk-cl\u00e9");
    ASSERT_TRUE(set_environment_variable("OPENAI_API_KEY", std::nullopt));
    EXPECT_EQ(read_openai_env_key(), std::nullopt);
}

}  // namespace
}  // namespace quillet
