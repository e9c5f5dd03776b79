#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "app/origin.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace quillet {

// Where the page's chat requests go: OpenAI (the build's origin) or a server
// that speaks the same API (a local model, a gateway) at an origin the user
// confirmed in a native dialog.
enum class ProviderId { OpenAi, Compatible };

std::string_view provider_name(ProviderId id);  // "openai", "compatible"
std::optional<ProviderId> provider_from_name(std::string_view name);

// A base address quillet may send requests and keys to: scheme, host and port
// only ("/" allowed after them), https for any host, plain http only on the
// loopback interface.
Result<Origin> parse_endpoint_base(std::string_view url);

struct EndpointChoice {
    ProviderId provider = ProviderId::OpenAi;
    std::optional<Origin> compatible;  // remembered while OpenAI is chosen
    friend bool operator==(const EndpointChoice&, const EndpointChoice&) = default;
};

// The form kept in the host's own store; anything unreadable gives OpenAI.
Json endpoint_choice_to_json(const EndpointChoice& choice);
EndpointChoice endpoint_choice_from_json(const Json& json);

// The live choice. The page policy, the HTTP scope and the key lookups read it
// at each use; only the confirmed endpoint command changes it. Any thread.
class ApiEndpoint {
public:
    explicit ApiEndpoint(Origin openai) : openai_(std::move(openai)) {}

    const Origin& openai() const { return openai_; }
    EndpointChoice choice() const;
    // The one origin requests may reach now.
    Origin active() const;
    // `choice.compatible` must have passed parse_endpoint_base when chosen.
    void set(EndpointChoice choice);

private:
    const Origin openai_;
    mutable std::mutex mutex_;
    EndpointChoice choice_;
};

}  // namespace quillet
