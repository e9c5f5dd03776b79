#include "app/config.hpp"

#include <gtest/gtest.h>

#include "test_paths.hpp"

namespace quillet {
namespace {

BuildSettings settings_with(std::string_view base) {
    return {"0.4.1", base, "https://downloads.brindle.app/quillet/latest.json", "", false};
}

using testing::abs_path;

const UserFolders kFolders{abs_path("/home/ada/.local/share"), abs_path("/home/ada/.cache")};

TEST(Config, HoldsTheProgramsIdentityAndWindow) {
    auto config = build_app_config(settings_with("https://api.openai.com"), kFolders);
    ASSERT_TRUE(config) << config.error().message;
    EXPECT_EQ(config->identifier, "com.brindle.quillet");
    EXPECT_EQ(config->product_name, "quillet");
    EXPECT_EQ(config->version, "0.4.1");
    EXPECT_EQ(config->window.label, "main");
    EXPECT_EQ(config->window.title, "quillet");
    EXPECT_EQ(config->window.width, 400);
    EXPECT_EQ(config->window.height, 620);
    EXPECT_EQ(config->window.min_width, 360);
    EXPECT_EQ(config->window.min_height, 480);
    EXPECT_EQ(config->page_origin(), "quillet://localhost");
}

TEST(Config, ThePolicyAndTheScopeFollowTheOneBaseAddress) {
    struct Case {
        std::string_view base;
        std::string_view policy;
    };
    const Case cases[] = {
        {"https://api.openai.com", "default-src 'self'; connect-src 'self' https://api.openai.com"},
        {"https://api.openai.com/",
         "default-src 'self'; connect-src 'self' https://api.openai.com"},
        {"http://127.0.0.1:8765", "default-src 'self'; connect-src 'self' http://127.0.0.1:8765"},
    };
    for (const auto& c : cases) {
        auto config = build_app_config(settings_with(c.base), kFolders);
        ASSERT_TRUE(config) << c.base;
        EXPECT_EQ(config->content_security_policy, c.policy);
        EXPECT_EQ(config->openai_origin, parse_origin(c.base).value());
    }
}

TEST(Config, RefusesUnusableBuildSettings) {
    for (std::string_view base :
         {"http://api.openai.com", "http://127.attacker.example", "https://api.openai.com/v1",
          "ftp://api.openai.com", "https://user@api.openai.com", ""}) {
        EXPECT_FALSE(build_app_config(settings_with(base), kFolders)) << base;
    }
    auto plain_endpoint = settings_with("https://api.openai.com");
    plain_endpoint.update_endpoint = "http://downloads.brindle.app/latest.json";
    EXPECT_FALSE(build_app_config(plain_endpoint, kFolders));
    EXPECT_FALSE(build_app_config(settings_with("https://api.openai.com"),
                                  UserFolders{"relative", abs_path("/c")}));
}

TEST(Config, NamesThePerUserFoldersAfterTheIdentifier) {
    auto config = build_app_config(settings_with("https://api.openai.com"), kFolders).value();
    EXPECT_EQ(config.data_dir,
              std::filesystem::path(abs_path("/home/ada/.local/share/com.brindle.quillet")));
    EXPECT_EQ(
        config.webview_data_dir,
        std::filesystem::path(abs_path("/home/ada/.local/share/com.brindle.quillet/webview")));
    EXPECT_EQ(config.webview_cache_dir,
              std::filesystem::path(abs_path("/home/ada/.cache/com.brindle.quillet/webview")));
}

TEST(Config, OnlyThePagesOwnAddressesArePageAddresses) {
    auto config = build_app_config(settings_with("https://api.openai.com"), kFolders).value();
    for (std::string_view uri :
         {"quillet://localhost", "quillet://localhost/", "quillet://localhost/index.html",
          "quillet://localhost/settings?x#y"}) {
        EXPECT_TRUE(is_page_address(config, uri)) << uri;
    }
    for (std::string_view uri :
         {"quillet://localhost.evil.example/", "quillet://localhost:1/", "quillet://other/",
          "https://localhost/", "https://api.openai.com/", "about:blank", "file:///etc/passwd",
          "data:text/html,x", ""}) {
        EXPECT_FALSE(is_page_address(config, uri)) << uri;
    }
}

TEST(Config, TheCompiledSettingsAreUsable) {
    auto config = build_app_config(compiled_build_settings(), kFolders);
    EXPECT_TRUE(config) << config.error().message;
}

}  // namespace
}  // namespace quillet
