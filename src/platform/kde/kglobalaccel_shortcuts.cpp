#include "platform/kde/kglobalaccel_shortcuts.hpp"

#include <iostream>

namespace quillet {

namespace {

constexpr const char* kService = "org.kde.kglobalaccel";
constexpr const char* kPath = "/kglobalaccel";
constexpr const char* kInterface = "org.kde.KGlobalAccel";
constexpr const char* kComponentInterface = "org.kde.kglobalaccel.Component";
constexpr const char* kComponent = "quillet";
constexpr const char* kActionTitle = "Réécrire la sélection";

// setShortcut's flags: mark the action present (its owner runs), and store
// the keys as the action's default.
constexpr std::uint32_t kSetPresent = 2;
constexpr std::uint32_t kIsDefault = 1;

// Qt's modifier bits and key codes.
constexpr std::int32_t kQtShift = 0x02000000;
constexpr std::int32_t kQtControl = 0x04000000;
constexpr std::int32_t kQtAlt = 0x08000000;
constexpr std::int32_t kQtMeta = 0x10000000;

std::string error_text(GError* error) {
    return error != nullptr && error->message != nullptr ? error->message : "erreur D-Bus";
}

Result<portal::VariantPtr> call(GDBusConnection* connection, const char* path,
                                const char* interface, const char* method, GVariant* parameters,
                                const char* reply_type) {
    GError* raw = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(connection, kService, path, interface, method, parameters,
                                    reply_type != nullptr ? G_VARIANT_TYPE(reply_type) : nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &raw);
    if (reply == nullptr) {
        portal::ErrorPtr error(raw);
        return fail(std::string("kglobalaccel : ") + method + " : " + error_text(error.get()));
    }
    return portal::VariantPtr(reply);
}

// The action's identity as the daemon takes it: component and action names,
// then their titles.
GVariant* action_id(const std::string& action) {
    const char* parts[] = {kComponent, action.c_str(), kComponent, kActionTitle};
    return g_variant_new_strv(parts, 4);
}

GVariant* keys_of(std::int32_t code) {
    GVariant* item = g_variant_new_int32(code);
    return g_variant_new_array(G_VARIANT_TYPE_INT32, &item, 1);
}

std::string describe(const Shortcut& shortcut) {
    std::string name;
    if (shortcut.modifiers & kModControl) name += "Ctrl+";
    if (shortcut.modifiers & kModAlt) name += "Alt+";
    if (shortcut.modifiers & kModShift) name += "Maj+";
    if (shortcut.modifiers & (kModSuper | kModMeta)) name += "Méta+";
    const char letter = key_letter(shortcut.key);
    name += letter != 0 ? static_cast<char>(letter - 'a' + 'A')
                        : static_cast<char>('0' + (static_cast<int>(shortcut.key) -
                                                   static_cast<int>(PhysicalKey::Digit0)));
    return name;
}

}  // namespace

std::int32_t KGlobalAccelShortcuts::qt_key_code(const Shortcut& shortcut) {
    std::int32_t code = 0;
    if (shortcut.modifiers & kModControl) code |= kQtControl;
    if (shortcut.modifiers & kModAlt) code |= kQtAlt;
    if (shortcut.modifiers & kModShift) code |= kQtShift;
    if (shortcut.modifiers & (kModSuper | kModMeta)) code |= kQtMeta;
    // Qt's codes of letters and digits are their upper-case ASCII codes.
    const char letter = key_letter(shortcut.key);
    code |= letter != 0
                ? letter - 'a' + 'A'
                : '0' + (static_cast<int>(shortcut.key) - static_cast<int>(PhysicalKey::Digit0));
    return code;
}

std::string KGlobalAccelShortcuts::action_name(const Shortcut& shortcut) {
    return "rewrite-" + std::to_string(shortcut_id(shortcut));
}

Result<std::unique_ptr<KGlobalAccelShortcuts>> KGlobalAccelShortcuts::create(
    std::shared_ptr<portal::Bus> bus, MainLoop& loop) {
    // Starts the daemon where the bus activates it (Plasma 6).
    if (auto there =
            call(bus->connection(), kPath, kInterface, "allMainComponents", nullptr, "(aas)");
        !there) {
        return tl::unexpected(there.error());
    }
    return std::unique_ptr<KGlobalAccelShortcuts>(new KGlobalAccelShortcuts(std::move(bus), loop));
}

KGlobalAccelShortcuts::KGlobalAccelShortcuts(std::shared_ptr<portal::Bus> bus, MainLoop& loop)
    : bus_(std::move(bus)), loop_(loop) {
    // Any component path: the signals name their component.
    auto subscribe = [this](const char* signal, ShortcutState state) {
        return bus_->subscribe(
            kComponentInterface, signal,
            [this, state](GVariant* parameters) { on_signal(parameters, state); }, nullptr,
            kService);
    };
    pressed_ = subscribe("globalShortcutPressed", ShortcutState::Pressed);
    released_ = subscribe("globalShortcutReleased", ShortcutState::Released);
}

KGlobalAccelShortcuts::~KGlobalAccelShortcuts() {
    bus_->unsubscribe(pressed_);
    bus_->unsubscribe(released_);
    bus_->run_on_bus_thread([this] { stop_lone_timer(); });
    // The keys stay the component's: the daemon keeps them for the next run
    // and shows the action as inactive meanwhile.
    for (const auto& action : registered_) {
        (void)call(bus_->connection(), kPath, kInterface, "setInactive",
                   g_variant_new("(@as)", action_id(action)), nullptr);
    }
}

Result<void> KGlobalAccelShortcuts::register_shortcut(const Shortcut& shortcut,
                                                      ShortcutHandler handler) {
    const std::string action = action_name(shortcut);
    GDBusConnection* connection = bus_->connection();
    if (auto done = call(connection, kPath, kInterface, "doRegister",
                         g_variant_new("(@as)", action_id(action)), nullptr);
        !done) {
        return tl::unexpected(done.error());
    }
    const std::int32_t code = qt_key_code(shortcut);
    (void)call(connection, kPath, kInterface, "setShortcut",
               g_variant_new("(@as@aiu)", action_id(action), keys_of(code), kIsDefault), "(ai)");
    // The daemon answers the keys in force: the user's own choice when they
    // changed them, none when another component holds them.
    auto set =
        call(connection, kPath, kInterface, "setShortcut",
             g_variant_new("(@as@aiu)", action_id(action), keys_of(code), kSetPresent), "(ai)");
    if (!set) return tl::unexpected(set.error());
    portal::VariantPtr keys(g_variant_get_child_value(set->get(), 0));
    bool any = false;
    for (gsize i = 0; i < g_variant_n_children(keys.get()); ++i) {
        portal::VariantPtr key(g_variant_get_child_value(keys.get(), i));
        any = any || g_variant_get_int32(key.get()) != 0;
    }
    std::lock_guard lock(mutex_);
    registered_.push_back(action);
    // Kept even without keys: the user may give the action others in KDE's
    // shortcut settings, and its presses then arrive here.
    shortcuts_[action] = {shortcut, std::move(handler)};
    if (!any) {
        return fail("le raccourci " + describe(shortcut) +
                    " est déjà pris par un autre programme (réglages des raccourcis de KDE)");
    }
    return {};
}

void KGlobalAccelShortcuts::on_signal(GVariant* parameters, ShortcutState state) {
    const char* component = nullptr;
    const char* action = nullptr;
    g_variant_get_child(parameters, 0, "&s", &component);
    g_variant_get_child(parameters, 1, "&s", &action);
    if (component == nullptr || action == nullptr || std::string(component) != kComponent) return;
    const auto now = std::chrono::steady_clock::now();
    if (state == ShortcutState::Pressed) {
        stop_lone_timer();
        pressed_action_ = action;
        pressed_at_ = now;
        lone_timer_ = g_timeout_source_new(static_cast<guint>(kLoneWait.count()));
        g_source_set_callback(
            lone_timer_,
            [](gpointer data) -> gboolean {
                auto* self = static_cast<KGlobalAccelShortcuts*>(data);
                g_source_unref(self->lone_timer_);
                self->lone_timer_ = nullptr;
                self->deliver(std::exchange(self->pressed_action_, {}), false, self->pressed_at_);
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
        g_source_attach(lone_timer_, g_main_context_get_thread_default());
        return;
    }
    if (pressed_action_ != action) return;  // already delivered alone
    stop_lone_timer();
    pressed_action_.clear();
    deliver(action, true, pressed_at_);
}

void KGlobalAccelShortcuts::stop_lone_timer() {
    if (lone_timer_ == nullptr) return;
    g_source_destroy(lone_timer_);
    g_source_unref(lone_timer_);
    lone_timer_ = nullptr;
}

void KGlobalAccelShortcuts::deliver(const std::string& action, bool with_release,
                                    std::chrono::steady_clock::time_point at) {
    auto job = [this, action, with_release, at] {
        Shortcut shortcut;
        ShortcutHandler handler;
        {
            std::lock_guard lock(mutex_);
            auto found = shortcuts_.find(action);
            if (found == shortcuts_.end()) return;
            std::tie(shortcut, handler) = found->second;
        }
        const std::uint32_t id = shortcut_id(shortcut);
        handler(shortcut, ShortcutEvent{id, ShortcutState::Pressed, at});
        if (with_release) handler(shortcut, ShortcutEvent{id, ShortcutState::Released, at});
    };
    (void)loop_.run_on_main(std::move(job));
}

}  // namespace quillet
