#include "platform/wayland/fake_input_injector.hpp"

#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <cstring>
#include <string>

#include "fake-input-client-protocol.h"
#include "platform/wayland/wayland_connection.hpp"

namespace quillet {

namespace {

constexpr const char* kInterface = "org_kde_kwin_fake_input";
// keyboard_key came with version 4.
constexpr std::uint32_t kKeyboardVersion = 4;
// Evdev codes (the protocol's key numbers): XKB keycodes are these plus 8.
constexpr std::uint32_t kEvdevOffset = 8;

struct XkbContextUnref {
    void operator()(xkb_context* c) const noexcept { xkb_context_unref(c); }
};
struct XkbKeymapUnref {
    void operator()(xkb_keymap* k) const noexcept { xkb_keymap_unref(k); }
};
using XkbKeymapPtr = std::unique_ptr<xkb_keymap, XkbKeymapUnref>;

void destroy_fake_input(org_kde_kwin_fake_input* f) { org_kde_kwin_fake_input_destroy(f); }
void destroy_seat(wl_seat* s) { wl_seat_destroy(s); }
void release_keyboard(wl_keyboard* k) { wl_keyboard_release(k); }

using LetterCodes = std::array<std::uint32_t, 26>;

// The evdev code of each letter's key on the keymap's first layout, unshifted.
LetterCodes letter_codes(xkb_keymap* keymap) {
    LetterCodes codes{};
    for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap);
         code <= xkb_keymap_max_keycode(keymap); ++code) {
        const xkb_keysym_t* syms = nullptr;
        if (xkb_keymap_key_get_syms_by_level(keymap, code, 0, 0, &syms) != 1) continue;
        if (syms[0] >= XKB_KEY_a && syms[0] <= XKB_KEY_z && code > kEvdevOffset) {
            auto& slot = codes[syms[0] - XKB_KEY_a];
            if (slot == 0) slot = code - kEvdevOffset;
        }
    }
    return codes;
}

}  // namespace

struct FakeInputInjector::State {
    wl::Connection connection;
    wl::ProxyPtr<wl_seat, &destroy_seat> seat;
    wl::ProxyPtr<wl_keyboard, &release_keyboard> keyboard;
    wl::ProxyPtr<org_kde_kwin_fake_input, &destroy_fake_input> fake_input;
    std::unique_ptr<xkb_context, XkbContextUnref> context{xkb_context_new(XKB_CONTEXT_NO_FLAGS)};
    LetterCodes letters{};

    explicit State(wl::Connection c) : connection(std::move(c)) {}

    // The left and right keys of each modifier.
    static std::array<std::uint32_t, 2> modifier_codes(InjectedKey::Kind kind) {
        switch (kind) {
            case InjectedKey::Kind::Control:
                return {KEY_LEFTCTRL, KEY_RIGHTCTRL};
            case InjectedKey::Kind::Alt:
                return {KEY_LEFTALT, KEY_RIGHTALT};
            case InjectedKey::Kind::Shift:
                return {KEY_LEFTSHIFT, KEY_RIGHTSHIFT};
            case InjectedKey::Kind::Meta:
            case InjectedKey::Kind::Super:
                return {KEY_LEFTMETA, KEY_RIGHTMETA};
            case InjectedKey::Kind::Letter:
                break;
        }
        return {0, 0};
    }

    void key(std::uint32_t code, bool down) {
        org_kde_kwin_fake_input_keyboard_key(
            fake_input.get(), code,
            down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    }

    void take_keymap(std::uint32_t format, int fd, std::uint32_t size) {
        wl::UniqueFd owned(fd);
        if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 || !context || size == 0) return;
        void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, owned.get(), 0);
        if (mapped == MAP_FAILED) return;
        XkbKeymapPtr keymap(
            xkb_keymap_new_from_buffer(context.get(), static_cast<const char*>(mapped),
                                       strnlen(static_cast<const char*>(mapped), size),
                                       XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS));
        munmap(mapped, size);
        if (keymap) letters = letter_codes(keymap.get());
    }

    Result<void> us_letters() {
        if (!context) return fail("xkbcommon indisponible");
        const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
        XkbKeymapPtr keymap(
            xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
        if (!keymap) return fail("disposition de clavier US introuvable (xkb-data)");
        letters = letter_codes(keymap.get());
        return {};
    }

    Result<void> settle() {
        if (wl_display_roundtrip(connection.display()) < 0) {
            return fail("KWin a refusé les touches (erreur Wayland " +
                        std::to_string(wl_display_get_error(connection.display())) + ")");
        }
        return {};
    }
};

namespace {

const wl_keyboard_listener kKeyboardListener = {
    [](void* data, wl_keyboard*, std::uint32_t format, int fd, std::uint32_t size) {
        static_cast<FakeInputInjector::State*>(data)->take_keymap(format, fd, size);
    },
    [](void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {},
    [](void*, wl_keyboard*, std::uint32_t, wl_surface*) {},
    [](void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {},
    [](void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
       std::uint32_t) {},
    [](void*, wl_keyboard*, std::int32_t, std::int32_t) {},
};

}  // namespace

Result<std::unique_ptr<FakeInputInjector>> FakeInputInjector::create() {
    auto connection = wl::Connection::open();
    if (!connection) return tl::unexpected(connection.error());
    auto state = std::make_unique<State>(std::move(*connection));
    const auto offered = state->connection.find(kInterface);
    if (!offered) {
        return fail(
            "KWin n'accorde pas l'entrée simulée (fake-input) à ce programme : "
            "son fichier .desktop installé doit la demander");
    }
    if (offered->version < kKeyboardVersion)
        return fail("l'entrée simulée de ce KWin n'a pas de clavier (version " +
                    std::to_string(offered->version) + ")");
    state->fake_input.reset(static_cast<org_kde_kwin_fake_input*>(
        state->connection.bind(kInterface, &org_kde_kwin_fake_input_interface, kKeyboardVersion)));
    if (auto us = state->us_letters(); !us) return tl::unexpected(us.error());
    state->seat.reset(
        static_cast<wl_seat*>(state->connection.bind("wl_seat", &wl_seat_interface, 5)));
    if (state->seat && wl_proxy_get_version(reinterpret_cast<wl_proxy*>(state->seat.get())) >= 3) {
        state->keyboard.reset(wl_seat_get_keyboard(state->seat.get()));
        wl_keyboard_add_listener(state->keyboard.get(), &kKeyboardListener, state.get());
    }
    // KWin ignores the events of a client that has not said who it is.
    org_kde_kwin_fake_input_authenticate(state->fake_input.get(), "quillet",
                                         "remplacer le texte sélectionné par sa réécriture");
    if (auto settled = state->settle(); !settled) return tl::unexpected(settled.error());
    return std::unique_ptr<FakeInputInjector>(new FakeInputInjector(std::move(state)));
}

FakeInputInjector::FakeInputInjector(std::unique_ptr<State> state) : state_(std::move(state)) {}

FakeInputInjector::~FakeInputInjector() = default;

Result<void> FakeInputInjector::send(std::span<const KeyEvent> events) {
    State& s = *state_;
    // A keymap sent since (the user switched layouts) comes in first.
    if (wl_display_dispatch_pending(s.connection.display()) < 0) return s.settle();
    for (const KeyEvent& event : events) {
        if (event.key.kind == InjectedKey::Kind::Letter) {
            const char letter = event.key.letter;
            if (letter < 'a' || letter > 'z' || s.letters[letter - 'a'] == 0)
                return fail(std::string("touche inconnue : ") + letter);
            s.key(s.letters[letter - 'a'], event.down);
            continue;
        }
        const auto codes = State::modifier_codes(event.key.kind);
        if (event.down) {
            s.key(codes[0], true);
            continue;
        }
        // KWin keeps one modifier state for every keyboard: releasing both
        // keys here also lifts a modifier the user still holds, which would
        // otherwise turn our Ctrl+C into Ctrl+Alt+C. KWin passes no release
        // of a key that is not down to the application.
        for (const std::uint32_t code : codes) s.key(code, false);
    }
    return s.settle();
}

}  // namespace quillet
