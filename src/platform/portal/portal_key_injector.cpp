#include "platform/portal/portal_key_injector.hpp"

namespace quillet {

std::int32_t PortalKeyInjector::keysym(const InjectedKey& key) {
    switch (key.kind) {
        case InjectedKey::Kind::Control:
            return 0xffe3;  // Control_L
        case InjectedKey::Kind::Alt:
            return 0xffe9;  // Alt_L
        case InjectedKey::Kind::Shift:
            return 0xffe1;  // Shift_L
        case InjectedKey::Kind::Meta:
            return 0xffe7;  // Meta_L
        case InjectedKey::Kind::Super:
            return 0xffeb;  // Super_L
        case InjectedKey::Kind::Letter:
            break;
    }
    // Latin letters' keysyms are their lower-case ASCII codes.
    return key.letter >= 'a' && key.letter <= 'z' ? key.letter : 0;
}

Result<void> PortalKeyInjector::send(std::span<const KeyEvent> events) {
    auto handle = session_->handle();
    if (!handle) return tl::unexpected(handle.error());
    for (const KeyEvent& event : events) {
        const std::int32_t sym = keysym(event.key);
        if (sym == 0) return fail("touche sans équivalent pour le portail RemoteDesktop");
        auto sent = session_->bus().call(
            portal::kRemoteDesktop, "NotifyKeyboardKeysym",
            g_variant_new("(o@a{sv}iu)", handle->c_str(),
                          g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0), sym,
                          event.down ? 1u : 0u));
        if (!sent)
            return fail("le portail RemoteDesktop refuse la frappe : " + sent.error().message);
    }
    return {};
}

}  // namespace quillet
