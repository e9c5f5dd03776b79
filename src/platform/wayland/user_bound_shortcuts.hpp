#pragma once

#include "services/global_shortcuts.hpp"

namespace quillet {

// A desktop where quillet cannot take a key itself: the user binds the
// command `quillet --trigger` in the desktop's keyboard settings, once. Its
// presses reach this copy through the session instance; registering only
// records that the shortcut is the user's to bind.
class UserBoundShortcuts final : public GlobalShortcuts {
public:
    Result<void> register_shortcut(const Shortcut&, ShortcutHandler) override { return {}; }
};

}  // namespace quillet
