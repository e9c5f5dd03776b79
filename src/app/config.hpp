#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "app/api_endpoint.hpp"
#include "app/origin.hpp"
#include "core/result.hpp"

namespace quillet {

// The settings fixed when quillet is built (see the generated
// build_settings.hpp); tests pass their own.
struct BuildSettings {
    std::string_view version;
    std::string_view openai_base_url;  // scheme://host[:port]
    std::string_view update_endpoint;
    std::string_view update_public_key;  // Base64 of the minisign public key file; may be empty
    bool automation = false;
};

// The build settings this executable was compiled with.
BuildSettings compiled_build_settings();

// The user's base folders, as the platform names them (Linux: XDG).
struct UserFolders {
    std::filesystem::path data_home;   // $XDG_DATA_HOME or ~/.local/share
    std::filesystem::path cache_home;  // $XDG_CACHE_HOME or ~/.cache
};

struct WindowConfig {
    std::string label = "main";
    std::string title;
    int width = 400;
    int height = 620;
    int min_width = 360;
    int min_height = 480;
};

// Everything the host knows about the program, built once at start-up and
// immutable afterwards; safe to read from any thread.
struct AppConfig {
    std::string identifier;    // "com.brindle.quillet"
    std::string product_name;  // "quillet"
    std::string version;       // "0.4.1"
    std::string description;
    WindowConfig window;

    // The page is served from <page_scheme>://<page_host>/.
    std::string page_scheme = "quillet";
    std::string page_host = "localhost";

    Origin openai_origin;                 // OpenAI's origin, fixed by the build
    std::string content_security_policy;  // the policy at start-up (OpenAI chosen)
    // The origin in use now (OpenAI's, or a compatible server the user
    // confirmed): the page policy and the HTTP scope follow it. Shared by
    // every copy of the configuration.
    std::shared_ptr<ApiEndpoint> endpoint;

    std::string update_endpoint;
    std::string update_public_key;
    bool automation = false;

    std::filesystem::path data_dir;           // the stores' files
    std::filesystem::path webview_data_dir;   // the web view's local storage
    std::filesystem::path webview_cache_dir;  // the web view's caches

    std::string page_origin() const { return page_scheme + "://" + page_host; }
};

// Whether `uri` is an address of the embedded page (<scheme>://<host> followed
// by nothing, "/", "?" or "#"). Everything else is a navigation away.
bool is_page_address(const AppConfig& config, std::string_view uri);

// The policy sent with every HTML document of the page: connect-src names the
// page itself and `api` only.
std::string content_security_policy_for(const Origin& api);

// The policy for the origin in use now.
std::string current_content_security_policy(const AppConfig& config);

// Builds and checks the configuration. Fails when a build setting is unusable
// (an OpenAI address that is not an https origin, or plain http anywhere but
// the loopback interface; an update endpoint that is not https) or a folder is
// not absolute. Pure; any thread.
Result<AppConfig> build_app_config(const BuildSettings& settings, const UserFolders& folders);

}  // namespace quillet
