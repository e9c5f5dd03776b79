#include "app/platform.hpp"

#include "capture/clock.hpp"
#include "services/credentials.hpp"
#include "services/kv_store.hpp"
#include "services/origin_confirmation.hpp"

namespace quillet {

namespace {

// Every start runs on its own: nothing reaches it from later starts.
class LoneInstance final : public SessionInstance {
public:
    void set_handler(InstanceHandler) override {}
};

}  // namespace

Result<std::unique_ptr<SessionInstance>> Platform::claim_instance(const AppConfig&) {
    return std::make_unique<LoneInstance>();
}

Result<void> Platform::send_trigger(const AppConfig&) {
    return fail("--trigger n'est pas pris en charge sur ce système");
}

DesktopCapabilities Platform::desktop_capabilities() { return {}; }

Result<void> Platform::set_desktop_keybinding(bool) {
    return fail("ce bureau ne propose pas de raccourci à configurer par quillet");
}

std::unique_ptr<Sleeper> Platform::make_sleeper() { return nullptr; }

Result<std::unique_ptr<KeyValueStores>> Platform::make_host_stores(const AppConfig&) {
    return std::unique_ptr<KeyValueStores>();
}

Result<std::unique_ptr<OriginConfirmation>> Platform::make_origin_confirmation(const AppConfig&) {
    return std::unique_ptr<OriginConfirmation>();
}

void Platform::report_launch_failure(const Error&) {}

Result<void> Platform::shortcut_unavailable(Shell&, const AppConfig&, const Error& error) {
    return tl::unexpected(error);
}

std::unique_ptr<Credentials> Platform::make_endpoint_credentials(const AppConfig&, const Origin&) {
    return nullptr;
}

}  // namespace quillet
