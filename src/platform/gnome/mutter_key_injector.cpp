#include "platform/gnome/mutter_key_injector.hpp"

#include <thread>

#include "platform/portal/portal_key_injector.hpp"

namespace quillet::gnome {

Result<void> MutterKeyInjector::send(std::span<const KeyEvent> events) {
    if (last_trigger_) {
        const std::int64_t stamp = last_trigger_->load();
        if (stamp != 0) {
            const auto keys_up =
                std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(stamp)) +
                release_wait_;
            std::this_thread::sleep_until(keys_up);
        }
    }
    auto use = mutter_->use();
    if (!use) return tl::unexpected(use.error());
    for (const KeyEvent& event : events) {
        const std::int32_t sym = PortalKeyInjector::keysym(event.key);
        if (sym == 0) return fail("touche sans équivalent pour Mutter");
        auto sent = mutter_->call(
            use->path(), "NotifyKeyboardKeysym",
            g_variant_new("(ub)", static_cast<std::uint32_t>(sym), event.down ? TRUE : FALSE));
        if (!sent) {
            return fail("l'interface RemoteDesktop de Mutter refuse la frappe : " +
                        sent.error().message);
        }
    }
    return {};
}

}  // namespace quillet::gnome
