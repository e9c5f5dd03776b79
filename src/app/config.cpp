#include "app/config.hpp"

#include "app/build_settings.hpp"

namespace quillet {

BuildSettings compiled_build_settings() {
    return {build::kVersion, build::kOpenAiBaseUrl, build::kUpdateEndpoint, build::kUpdatePublicKey,
            build::kAutomation};
}

std::string content_security_policy_for(const Origin& api) {
    return "default-src 'self'; connect-src 'self' " + api.serialize();
}

std::string current_content_security_policy(const AppConfig& config) {
    return content_security_policy_for(config.endpoint ? config.endpoint->active()
                                                       : config.openai_origin);
}

bool is_page_address(const AppConfig& config, std::string_view uri) {
    const std::string origin = config.page_origin();
    if (!uri.starts_with(origin)) return false;
    const auto rest = uri.substr(origin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

namespace {

// Plain http is only acceptable towards this machine (test servers).
Result<Origin> secure_origin(std::string_view url, std::string_view what) {
    auto origin = parse_origin(url);
    if (!origin) return fail(std::string(what) + ": " + origin.error().message);
    if (origin->scheme != "https" && !origin->is_loopback()) {
        return fail(std::string(what) + ": plain http is only allowed on the loopback interface");
    }
    return origin;
}

}  // namespace

Result<AppConfig> build_app_config(const BuildSettings& settings, const UserFolders& folders) {
    AppConfig config;
    config.identifier = "com.brindle.quillet";
    config.product_name = "quillet";
    config.version = std::string(settings.version);
    config.description =
        "Application desktop IA permettant de transformer instantanément des textes avec des "
        "profils "
        "personnalisés via un raccourci clavier.";
    config.window.title = config.product_name;

    auto openai = secure_origin(settings.openai_base_url, "OpenAI base address");
    if (!openai) return tl::unexpected(openai.error());
    // The base address is an origin: a path after it would be ignored silently.
    const auto base = settings.openai_base_url;
    const auto after_authority = base.find_first_of("/?#", base.find("://") + 3);
    if (after_authority != std::string_view::npos && base.substr(after_authority) != "/") {
        return fail("OpenAI base address: give only scheme, host and port");
    }
    config.openai_origin = *openai;
    config.content_security_policy = content_security_policy_for(config.openai_origin);
    config.endpoint = std::make_shared<ApiEndpoint>(config.openai_origin);

    if (auto endpoint = secure_origin(settings.update_endpoint, "update endpoint"); !endpoint) {
        return tl::unexpected(endpoint.error());
    }
    config.update_endpoint = std::string(settings.update_endpoint);
    config.update_public_key = std::string(settings.update_public_key);
    config.automation = settings.automation;

    if (!folders.data_home.is_absolute() || !folders.cache_home.is_absolute()) {
        return fail("the user's data and cache folders must be absolute paths");
    }
    config.data_dir = folders.data_home / config.identifier;
    config.webview_data_dir = config.data_dir / "webview";
    config.webview_cache_dir = folders.cache_home / config.identifier / "webview";
    return config;
}

}  // namespace quillet
