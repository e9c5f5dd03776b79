#pragma once

#include <cstdint>
#include <memory>

#include "capture/key_injector.hpp"
#include "platform/portal/remote_desktop_session.hpp"

namespace quillet {

// Key strokes through the RemoteDesktop portal (GNOME, KDE): each event is a
// NotifyKeyboardKeysym of the session, sent in order on one connection. Until
// the desktop granted the session, every send fails with the session's
// message (waiting, refused, closed).
class PortalKeyInjector final : public KeyInjector {
public:
    explicit PortalKeyInjector(std::shared_ptr<portal::RemoteDesktopSession> session)
        : session_(std::move(session)) {}

    Result<void> send(std::span<const KeyEvent> events) override;

    // The X keysym the portal is given for a key.
    static std::int32_t keysym(const InjectedKey& key);

private:
    std::shared_ptr<portal::RemoteDesktopSession> session_;
};

}  // namespace quillet
