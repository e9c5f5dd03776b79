#include "platform/wayland/virtual_keyboard_injector.hpp"

#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <chrono>
#include <cstring>
#include <string>

#include "platform/wayland/wayland_connection.hpp"
#include "virtual-keyboard-unstable-v1-client-protocol.h"

namespace quillet {

namespace {

struct XkbContextUnref {
    void operator()(xkb_context* c) const noexcept { xkb_context_unref(c); }
};
struct XkbKeymapUnref {
    void operator()(xkb_keymap* k) const noexcept { xkb_keymap_unref(k); }
};
struct FreeChars {
    void operator()(char* p) const noexcept { std::free(p); }
};

void destroy_keyboard(zwp_virtual_keyboard_v1* k) { zwp_virtual_keyboard_v1_destroy(k); }
void destroy_manager(zwp_virtual_keyboard_manager_v1* m) {
    wl_proxy_destroy(reinterpret_cast<wl_proxy*>(m));
}
void destroy_seat(wl_seat* s) { wl_seat_destroy(s); }

// Evdev codes (the protocol's key numbers): XKB keycodes are these plus 8.
constexpr std::uint32_t kEvdevOffset = 8;

std::uint32_t now_ms() {
    using namespace std::chrono;
    return static_cast<std::uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

struct VirtualKeyboardInjector::State {
    wl::Connection connection;
    wl::ProxyPtr<wl_seat, &destroy_seat> seat;
    wl::ProxyPtr<zwp_virtual_keyboard_manager_v1, &destroy_manager> manager;
    wl::ProxyPtr<zwp_virtual_keyboard_v1, &destroy_keyboard> keyboard;
    std::array<std::uint32_t, 26> letter_codes{};  // evdev codes of a..z
    std::uint32_t control_mask = 0, alt_mask = 0, shift_mask = 0, super_mask = 0;
    std::uint32_t depressed = 0;  // the modifiers this keyboard holds down

    explicit State(wl::Connection c) : connection(std::move(c)) {}

    // The evdev code and modifier bit of each modifier key we press.
    struct Modifier {
        std::uint32_t code;
        std::uint32_t mask;
    };
    Modifier modifier(InjectedKey::Kind kind) const {
        switch (kind) {
            case InjectedKey::Kind::Control:
                return {KEY_RIGHTCTRL, control_mask};
            case InjectedKey::Kind::Alt:
                return {KEY_LEFTALT, alt_mask};
            case InjectedKey::Kind::Shift:
                return {KEY_LEFTSHIFT, shift_mask};
            case InjectedKey::Kind::Meta:
            case InjectedKey::Kind::Super:
                return {KEY_LEFTMETA, super_mask};
            case InjectedKey::Kind::Letter:
                break;
        }
        return {0, 0};
    }

    void key(std::uint32_t code, bool down) {
        zwp_virtual_keyboard_v1_key(
            keyboard.get(), now_ms(), code,
            down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    }
    void modifiers() { zwp_virtual_keyboard_v1_modifiers(keyboard.get(), depressed, 0, 0, 0); }

    Result<void> upload_keymap() {
        std::unique_ptr<xkb_context, XkbContextUnref> context(
            xkb_context_new(XKB_CONTEXT_NO_FLAGS));
        if (!context) return fail("xkbcommon indisponible");
        const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
        std::unique_ptr<xkb_keymap, XkbKeymapUnref> keymap(
            xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
        if (!keymap) return fail("disposition de clavier US introuvable (xkb-data)");

        for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap.get());
             code <= xkb_keymap_max_keycode(keymap.get()); ++code) {
            const xkb_keysym_t* syms = nullptr;
            if (xkb_keymap_key_get_syms_by_level(keymap.get(), code, 0, 0, &syms) != 1) continue;
            if (syms[0] >= XKB_KEY_a && syms[0] <= XKB_KEY_z && code > kEvdevOffset) {
                auto& slot = letter_codes[syms[0] - XKB_KEY_a];
                if (slot == 0) slot = code - kEvdevOffset;
            }
        }
        auto mask = [&](const char* name) {
            const auto index = xkb_keymap_mod_get_index(keymap.get(), name);
            return index == XKB_MOD_INVALID ? 0u : 1u << index;
        };
        control_mask = mask(XKB_MOD_NAME_CTRL);
        alt_mask = mask(XKB_MOD_NAME_ALT);
        shift_mask = mask(XKB_MOD_NAME_SHIFT);
        super_mask = mask(XKB_MOD_NAME_LOGO);

        std::unique_ptr<char, FreeChars> text(
            xkb_keymap_get_as_string(keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1));
        if (!text) return fail("disposition de clavier illisible");
        const std::size_t size = std::strlen(text.get()) + 1;
        wl::UniqueFd fd(memfd_create("quillet-keymap", MFD_CLOEXEC));
        if (!fd) return fail(std::string("memfd_create : ") + std::strerror(errno));
        for (std::size_t done = 0; done < size;) {
            const ssize_t n = ::write(fd.get(), text.get() + done, size - done);
            if (n <= 0)
                return fail(std::string("écriture de la disposition : ") + std::strerror(errno));
            done += static_cast<std::size_t>(n);
        }
        zwp_virtual_keyboard_v1_keymap(keyboard.get(), WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd.get(),
                                       static_cast<std::uint32_t>(size));
        return {};
    }

    Result<void> settle() {
        if (wl_display_roundtrip(connection.display()) < 0) {
            return fail("le compositeur a refusé les touches (erreur Wayland " +
                        std::to_string(wl_display_get_error(connection.display())) + ")");
        }
        return {};
    }
};

Result<std::unique_ptr<VirtualKeyboardInjector>> VirtualKeyboardInjector::create() {
    auto connection = wl::Connection::open();
    if (!connection) return tl::unexpected(connection.error());
    auto state = std::make_unique<State>(std::move(*connection));
    state->seat.reset(
        static_cast<wl_seat*>(state->connection.bind("wl_seat", &wl_seat_interface, 1)));
    state->manager.reset(static_cast<zwp_virtual_keyboard_manager_v1*>(state->connection.bind(
        "zwp_virtual_keyboard_manager_v1", &zwp_virtual_keyboard_manager_v1_interface, 1)));
    if (!state->seat) return fail("aucun siège Wayland");
    if (!state->manager) return fail("le compositeur n'offre pas de clavier virtuel");
    state->keyboard.reset(zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(
        state->manager.get(), state->seat.get()));
    if (auto uploaded = state->upload_keymap(); !uploaded) return tl::unexpected(uploaded.error());
    // Makes the keyboard appear on the seat now rather than with our first Ctrl.
    state->key(KEY_LEFTSHIFT, true);
    state->key(KEY_LEFTSHIFT, false);
    if (auto settled = state->settle(); !settled) return tl::unexpected(settled.error());
    return std::unique_ptr<VirtualKeyboardInjector>(new VirtualKeyboardInjector(std::move(state)));
}

VirtualKeyboardInjector::VirtualKeyboardInjector(std::unique_ptr<State> state)
    : state_(std::move(state)) {}

VirtualKeyboardInjector::~VirtualKeyboardInjector() = default;

Result<void> VirtualKeyboardInjector::send(std::span<const KeyEvent> events) {
    State& s = *state_;
    for (const KeyEvent& event : events) {
        if (event.key.kind == InjectedKey::Kind::Letter) {
            const char letter = event.key.letter;
            if (letter < 'a' || letter > 'z')
                return fail(std::string("touche inconnue : ") + letter);
            s.key(s.letter_codes[letter - 'a'], event.down);
            continue;
        }
        const auto modifier = s.modifier(event.key.kind);
        const bool held = (s.depressed & modifier.mask) != 0;
        // Releasing what this keyboard does not hold does nothing.
        if (event.down == held) continue;
        s.key(modifier.code, event.down);
        s.depressed = event.down ? (s.depressed | modifier.mask) : (s.depressed & ~modifier.mask);
        s.modifiers();
    }
    return s.settle();
}

}  // namespace quillet
