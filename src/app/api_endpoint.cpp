#include "app/api_endpoint.hpp"

#include <string>

namespace quillet {

std::string_view provider_name(ProviderId id) {
    return id == ProviderId::Compatible ? "compatible" : "openai";
}

std::optional<ProviderId> provider_from_name(std::string_view name) {
    if (name == "openai") return ProviderId::OpenAi;
    if (name == "compatible") return ProviderId::Compatible;
    return std::nullopt;
}

Result<Origin> parse_endpoint_base(std::string_view url) {
    auto origin = parse_origin(url);
    if (!origin) return tl::unexpected(origin.error());
    const auto after_authority = url.find_first_of("/?#", url.find("://") + 3);
    if (after_authority != std::string_view::npos && url.substr(after_authority) != "/") {
        return fail("give only scheme, host and port");
    }
    if (origin->scheme != "https" && !origin->is_loopback()) {
        return fail("plain http is only allowed on the loopback interface");
    }
    return origin;
}

Json endpoint_choice_to_json(const EndpointChoice& choice) {
    return Json{{"provider", provider_name(choice.provider)},
                {"compatibleOrigin",
                 choice.compatible ? Json(choice.compatible->serialize()) : Json(nullptr)}};
}

EndpointChoice endpoint_choice_from_json(const Json& json) {
    EndpointChoice choice;
    if (!json.is_object()) return choice;
    if (const auto it = json.find("compatibleOrigin"); it != json.end() && it->is_string()) {
        if (auto origin = parse_endpoint_base(it->get_ref<const std::string&>())) {
            choice.compatible = *origin;
        }
    }
    if (const auto it = json.find("provider"); it != json.end() && it->is_string()) {
        const auto id = provider_from_name(it->get_ref<const std::string&>());
        // A compatible server without a usable address falls back to OpenAI.
        if (id == ProviderId::Compatible && choice.compatible) choice.provider = *id;
    }
    return choice;
}

EndpointChoice ApiEndpoint::choice() const {
    std::lock_guard lock(mutex_);
    return choice_;
}

Origin ApiEndpoint::active() const {
    std::lock_guard lock(mutex_);
    if (choice_.provider == ProviderId::Compatible && choice_.compatible) {
        return *choice_.compatible;
    }
    return openai_;
}

void ApiEndpoint::set(EndpointChoice choice) {
    std::lock_guard lock(mutex_);
    choice_ = std::move(choice);
}

}  // namespace quillet
