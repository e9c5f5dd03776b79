#include "platform/linux/x11_global_shortcuts.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/shell.hpp"
#include "platform/linux/x11_display.hpp"
#include "platform/linux/x11_keymap.hpp"

namespace quillet {
namespace {

constexpr std::chrono::milliseconds kReleasePollInterval{50};

std::string describe(const Shortcut& shortcut) {
    std::string name;
    if (shortcut.modifiers & kModControl) name += "Ctrl+";
    if (shortcut.modifiers & kModAlt) name += "Alt+";
    if (shortcut.modifiers & kModShift) name += "Shift+";
    if (shortcut.modifiers & kModSuper) name += "Super+";
    if (shortcut.modifiers & kModMeta) name += "Meta+";
    const char letter = key_letter(shortcut.key);
    if (letter) {
        name += static_cast<char>(letter - 'a' + 'A');
    } else {
        name += static_cast<char>('0' + static_cast<int>(shortcut.key) -
                                  static_cast<int>(PhysicalKey::Digit0));
    }
    return name;
}

unsigned int x11_modifiers(std::uint32_t modifiers) {
    unsigned int mask = 0;
    if (modifiers & kModControl) mask |= ControlMask;
    if (modifiers & kModAlt) mask |= Mod1Mask;
    if (modifiers & kModShift) mask |= ShiftMask;
    if (modifiers & kModSuper) mask |= Mod4Mask;
    if (modifiers & kModMeta) mask |= Mod4Mask;
    return mask;
}

}  // namespace

struct X11GlobalShortcuts::State : std::enable_shared_from_this<State> {
    struct Entry {
        Shortcut shortcut;
        ShortcutHandler handler;
        ::KeyCode keycode = 0;
        unsigned int modifiers = 0;
        std::atomic<bool> held{false};  // pressed and not yet seen released
    };

    Shell& shell;
    x11::DisplayPtr display;  // the grabs and their events (the event thread)
    x11::DisplayPtr probe;    // key state queries of the release watchers
    x11::ErrorTrap trap;      // our connection's errors are ours, never fatal
    Window root;
    unsigned int lock_masks[4] = {};

    // The shortcut table. `table_mutex` guards its content; `handler_mutex`
    // is held while a handler runs (the event thread never takes it, so it
    // can give the keyboard back while a capture runs).
    std::mutex table_mutex;
    std::map<std::uint32_t, std::shared_ptr<Entry>> table;
    std::mutex handler_mutex;
    std::mutex probe_mutex;

    int wake_fd = -1;
    std::atomic<bool> stopping{false};
    std::thread events;
    std::mutex watchers_mutex;
    std::condition_variable watchers_changed;
    int watchers = 0;  // release watchers still running

    State(Shell& s, x11::DisplayPtr d, x11::DisplayPtr p)
        : shell(s),
          display(std::move(d)),
          probe(std::move(p)),
          trap(display.get()),
          root(DefaultRootWindow(display.get())) {
        const unsigned int num_lock = x11::num_lock_mask(display.get());
        lock_masks[0] = 0;
        lock_masks[1] = LockMask;
        lock_masks[2] = num_lock;
        lock_masks[3] = LockMask | num_lock;
        Bool supported = False;
        XkbSetDetectableAutoRepeat(display.get(), True, &supported);
        wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }

    ~State() {
        if (wake_fd >= 0) close(wake_fd);
    }

    void start() {
        events = std::thread([self = shared_from_this()] { self->run(); });
    }

    void stop() {
        stopping = true;
        const std::uint64_t one = 1;
        (void)!write(wake_fd, &one, sizeof one);
        if (events.joinable()) events.join();
        {
            std::unique_lock lock(watchers_mutex);
            watchers_changed.notify_all();
            watchers_changed.wait(lock, [this] { return watchers == 0; });
        }
        std::lock_guard lock(table_mutex);
        for (const auto& [id, entry] : table) ungrab(*entry);
        XSync(display.get(), False);
    }

    void ungrab(const Entry& entry) {
        for (const unsigned int extra : lock_masks) {
            XUngrabKey(display.get(), entry.keycode, entry.modifiers | extra, root);
        }
    }

    Result<void> grab(const Shortcut& shortcut, ShortcutHandler handler) {
        const char letter = key_letter(shortcut.key);
        const KeySym keysym = letter ? static_cast<KeySym>(letter)
                                     : static_cast<KeySym>('0' + static_cast<int>(shortcut.key) -
                                                           static_cast<int>(PhysicalKey::Digit0));
        const auto keycode = x11::keycode_for(display.get(), keysym);
        if (!keycode) return fail("aucune touche pour " + describe(shortcut));
        auto entry = std::make_shared<Entry>();
        entry->shortcut = shortcut;
        entry->handler = std::move(handler);
        entry->keycode = *keycode;
        entry->modifiers = x11_modifiers(shortcut.modifiers);

        std::lock_guard lock(table_mutex);
        (void)trap.sync();
        for (const unsigned int extra : lock_masks) {
            XGrabKey(display.get(), entry->keycode, entry->modifiers | extra, root, False,
                     GrabModeAsync, GrabModeAsync);
        }
        // A grab someone else holds is only reported as an error.
        if (const int error = trap.sync()) {
            ungrab(*entry);
            XSync(display.get(), False);
            if (error == BadAccess) {
                return fail("le raccourci " + describe(shortcut) +
                            " est déjà pris par une autre application");
            }
            return fail("impossible de réserver le raccourci " + describe(shortcut) + " : " +
                        x11::error_text(display.get(), error));
        }
        table[shortcut_id(shortcut)] = std::move(entry);
        return {};
    }

    void run() {
        Display* d = display.get();
        const int x_fd = ConnectionNumber(d);
        while (!stopping) {
            while (XPending(d)) {
                XEvent event;
                XNextEvent(d, &event);
                if (event.type == KeyPress) on_press(event.xkey);
            }
            pollfd fds[2] = {{x_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
            poll(fds, 2, -1);
        }
    }

    void on_press(const XKeyEvent& key) {
        // Give the keyboard back first: until then every key, ours included, comes here.
        XUngrabKeyboard(display.get(), key.time);
        XSync(display.get(), False);

        const unsigned int state = key.state & ~(LockMask | lock_masks[2]);
        std::uint32_t id = 0;
        std::shared_ptr<Entry> entry;
        {
            std::lock_guard lock(table_mutex);
            for (const auto& [candidate_id, candidate] : table) {
                if (candidate->keycode == key.keycode && candidate->modifiers == state) {
                    id = candidate_id;
                    entry = candidate;
                }
            }
        }
        if (!entry || entry->held.exchange(true)) return;  // unknown, or a repeat

        watch_release(id, entry->keycode);
        const auto seen_at = std::chrono::steady_clock::now();
        (void)shell.run_on_main([self = shared_from_this(), id, seen_at] {
            self->report(id, ShortcutState::Pressed, seen_at);
        });
    }

    void watch_release(std::uint32_t id, ::KeyCode keycode) {
        {
            std::lock_guard lock(watchers_mutex);
            ++watchers;
        }
        std::thread([self = shared_from_this(), id, keycode] {
            for (;;) {
                {
                    std::unique_lock lock(self->watchers_mutex);
                    self->watchers_changed.wait_for(lock, kReleasePollInterval,
                                                    [&] { return self->stopping.load(); });
                    if (self->stopping) break;
                }
                bool down = false;
                {
                    std::lock_guard probe_lock(self->probe_mutex);
                    down = x11::is_key_down(self->probe.get(), keycode);
                }
                if (down) continue;
                self->report(id, ShortcutState::Released);
                break;
            }
            std::lock_guard lock(self->watchers_mutex);
            --self->watchers;
            self->watchers_changed.notify_all();
        }).detach();
    }

    void report(std::uint32_t id, ShortcutState state,
                std::chrono::steady_clock::time_point seen_at = std::chrono::steady_clock::now()) {
        std::shared_ptr<Entry> entry;
        {
            std::lock_guard lock(table_mutex);
            const auto it = table.find(id);
            if (it == table.end()) return;
            entry = it->second;
        }
        if (state == ShortcutState::Released) entry->held = false;
        std::lock_guard lock(handler_mutex);
        entry->handler(entry->shortcut, ShortcutEvent{id, state, seen_at});
    }
};

Result<std::unique_ptr<X11GlobalShortcuts>> X11GlobalShortcuts::create(Shell& shell,
                                                                       const char* display_name) {
    auto display = x11::open_display(display_name);
    if (!display) return tl::unexpected(display.error());
    auto probe = x11::open_display(display_name);
    if (!probe) return tl::unexpected(probe.error());
    auto state = std::make_shared<State>(shell, std::move(*display), std::move(*probe));
    state->start();
    return std::unique_ptr<X11GlobalShortcuts>(new X11GlobalShortcuts(std::move(state)));
}

X11GlobalShortcuts::X11GlobalShortcuts(std::shared_ptr<State> state) : state_(std::move(state)) {}

X11GlobalShortcuts::~X11GlobalShortcuts() { state_->stop(); }

Result<void> X11GlobalShortcuts::register_shortcut(const Shortcut& shortcut,
                                                   ShortcutHandler handler) {
    return state_->grab(shortcut, std::move(handler));
}

}  // namespace quillet
