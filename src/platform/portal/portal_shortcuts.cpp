#include "platform/portal/portal_shortcuts.hpp"

#include <iostream>

namespace quillet {

namespace {

constexpr const char* kGlobalShortcuts = "org.freedesktop.portal.GlobalShortcuts";
// The user may take a while in the desktop's dialog.
constexpr auto kBindTimeout = std::chrono::minutes(5);

std::string shortcut_name(const Shortcut& shortcut) {
    return "quillet-" + std::to_string(shortcut_id(shortcut));
}

}  // namespace

PortalShortcuts::PortalShortcuts(std::shared_ptr<portal::Bus> bus, MainLoop& loop,
                                 bool press_on_release)
    : bus_(std::move(bus)), loop_(loop), press_on_release_(press_on_release) {
    auto subscribe = [this](const char* signal, ShortcutState state) {
        return bus_->subscribe(kGlobalShortcuts, signal, [this, state](GVariant* parameters) {
            const char* session = nullptr;
            const char* id = nullptr;
            g_variant_get_child(parameters, 0, "&o", &session);
            g_variant_get_child(parameters, 1, "&s", &id);
            {
                std::lock_guard lock(mutex_);
                if (session_ != session) return;
            }
            deliver(id, state);
        });
    };
    activated_ = subscribe("Activated", ShortcutState::Pressed);
    deactivated_ = subscribe("Deactivated", ShortcutState::Released);
}

PortalShortcuts::~PortalShortcuts() {
    bus_->cancel_requests();
    if (binder_.joinable()) binder_.join();
    bus_->unsubscribe(activated_);
    bus_->unsubscribe(deactivated_);
    if (!session_.empty()) {
        g_dbus_connection_call_sync(bus_->connection(), portal::kBusName, session_.c_str(),
                                    "org.freedesktop.portal.Session", "Close", nullptr, nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    }
}

std::string PortalShortcuts::trigger_name(const Shortcut& shortcut) {
    std::string name;
    if (shortcut.modifiers & kModControl) name += "CTRL+";
    if (shortcut.modifiers & kModAlt) name += "ALT+";
    if (shortcut.modifiers & kModShift) name += "SHIFT+";
    if (shortcut.modifiers & (kModSuper | kModMeta)) name += "LOGO+";
    if (const char letter = key_letter(shortcut.key); letter != 0) {
        name += letter;
    } else {
        name += static_cast<char>(
            '0' + (static_cast<int>(shortcut.key) - static_cast<int>(PhysicalKey::Digit0)));
    }
    return name;
}

void PortalShortcuts::deliver(const std::string& id, ShortcutState state) {
    const auto at = std::chrono::steady_clock::now();
    auto job = [this, id, state, at] {
        Shortcut shortcut;
        ShortcutHandler handler;
        {
            std::lock_guard lock(mutex_);
            auto found = shortcuts_.find(id);
            if (found == shortcuts_.end()) return;
            std::tie(shortcut, handler) = found->second;
        }
        const std::uint32_t sid = shortcut_id(shortcut);
        if (press_on_release_) {
            if (state == ShortcutState::Pressed) return;
            handler(shortcut, ShortcutEvent{sid, ShortcutState::Pressed, at});
        }
        handler(shortcut, ShortcutEvent{sid, state, at});
    };
    (void)loop_.run_on_main(std::move(job));
}

Result<void> PortalShortcuts::register_shortcut(const Shortcut& shortcut, ShortcutHandler handler) {
    if (binder_.joinable()) binder_.join();
    {
        std::lock_guard lock(mutex_);
        shortcuts_[shortcut_name(shortcut)] = {shortcut, std::move(handler)};
        bound_ = fail("raccourci en cours de liaison");
    }
    binder_ = std::thread([this] { bind(); });
    return {};
}

Result<void> PortalShortcuts::wait_bound() {
    if (binder_.joinable()) binder_.join();
    std::lock_guard lock(mutex_);
    return bound_;
}

void PortalShortcuts::bind() {
    auto outcome = [this](Result<void> result) {
        if (!result)
            std::cerr << "quillet : raccourci global : " << result.error().message << std::endl;
        std::lock_guard lock(mutex_);
        bound_ = std::move(result);
    };
    std::string session;
    {
        std::lock_guard lock(mutex_);
        session = session_;
    }
    // The list goes to CreateSession too: KDE 5.27's portal binds only the
    // shortcuts given there and ignores BindShortcuts' list (later frontends
    // drop the option).
    auto shortcut_list = [this] {
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
        std::lock_guard lock(mutex_);
        for (const auto& [id, entry] : shortcuts_) {
            GVariantBuilder details;
            g_variant_builder_init(&details, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&details, "{sv}", "description",
                                  g_variant_new_string("quillet : réécrire la sélection"));
            g_variant_builder_add(&details, "{sv}", "preferred_trigger",
                                  g_variant_new_string(trigger_name(entry.first).c_str()));
            g_variant_builder_add(&list, "(s@a{sv})", id.c_str(), g_variant_builder_end(&details));
        }
        return g_variant_builder_end(&list);
    };
    GVariantBuilder options;
    if (session.empty()) {
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        const std::string token = bus_->token();
        g_variant_builder_add(&options, "{sv}", "session_handle_token",
                              g_variant_new_string(token.c_str()));
        g_variant_builder_add(&options, "{sv}", "shortcuts", shortcut_list());
        auto created = bus_->request(
            kGlobalShortcuts, "CreateSession", &options,
            [](GVariant* o) { return g_variant_new("(@a{sv})", o); }, std::chrono::seconds(30));
        if (!created) return outcome(tl::unexpected(created.error()));
        if (created->code != 0 || portal::session_handle(*created).empty()) {
            return outcome(fail("le portail GlobalShortcuts n'a pas ouvert de session"));
        }
        session = portal::session_handle(*created);
        std::lock_guard lock(mutex_);
        session_ = session;
    }
    GVariant* shortcuts = shortcut_list();
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    auto bound = bus_->request(
        kGlobalShortcuts, "BindShortcuts", &options,
        [&](GVariant* o) {
            return g_variant_new("(o@a(sa{sv})s@a{sv})", session.c_str(), shortcuts, "", o);
        },
        kBindTimeout);
    if (!bound) return outcome(tl::unexpected(bound.error()));
    if (bound->code == 1) return outcome(fail("liaison du raccourci refusée dans le bureau"));
    if (bound->code != 0)
        return outcome(fail("le portail GlobalShortcuts n'a pas lié le raccourci"));
    outcome({});
}

}  // namespace quillet
