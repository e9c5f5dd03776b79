#include "platform/linux/x11_focus_probe.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <optional>

#include "platform/linux/x11_display.hpp"

namespace quillet {
namespace {

struct XFreeDeleter {
    void operator()(void* data) const {
        if (data) XFree(data);
    }
};

}  // namespace

struct X11FocusProbe::Impl {
    x11::DisplayPtr display_ptr;
    Display* display;
    std::optional<x11::ErrorTrap> trap;  // windows may vanish under us
    Window root;
    Atom wm_protocols, net_wm_ping;
    long ping_stamp = 0;
    bool waiting = false;

    explicit Impl(x11::DisplayPtr d)
        : display_ptr(std::move(d)),
          display(display_ptr.get()),
          root(DefaultRootWindow(display)),
          wm_protocols(XInternAtom(display, "WM_PROTOCOLS", False)),
          net_wm_ping(XInternAtom(display, "_NET_WM_PING", False)) {
        trap.emplace(display);
    }

    ~Impl() {
        stop_listening();
        trap.reset();
    }

    Window parent_of(Window window) {
        Window root_return = None, parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, window, &root_return, &parent, &children, &count)) return None;
        const std::unique_ptr<Window, XFreeDeleter> owned(children);
        return parent;
    }

    // The window that has the keyboard focus, as X sees it.
    Window focus_window() {
        Window focus = None;
        int revert = 0;
        XGetInputFocus(display, &focus, &revert);
        if (focus == PointerRoot) {
            Window root_return = None, child = None;
            int rx = 0, ry = 0, wx = 0, wy = 0;
            unsigned int mask = 0;
            XQueryPointer(display, root, &root_return, &child, &rx, &ry, &wx, &wy, &mask);
            focus = child;
        }
        return focus == root ? None : focus;
    }

    Window top_level(Window window) {
        while (window != None) {
            const Window parent = parent_of(window);
            if (parent == root || parent == None) break;
            window = parent;
        }
        return window;
    }

    bool speaks_ping(Window window) {
        Atom* protocols = nullptr;
        int count = 0;
        if (!XGetWMProtocols(display, window, &protocols, &count)) return false;
        const std::unique_ptr<Atom, XFreeDeleter> owned(protocols);
        for (int i = 0; i < count; ++i) {
            if (protocols[i] == net_wm_ping) return true;
        }
        return false;
    }

    // The client window of the focus: the focus window or the nearest of its
    // ancestors that answers pings.
    Window ping_target() {
        for (Window window = focus_window(); window != None && window != root;
             window = parent_of(window)) {
            if (speaks_ping(window)) return window;
        }
        return None;
    }

    void stop_listening() {
        if (!waiting) return;
        XSelectInput(display, root, NoEventMask);
        XSync(display, True);  // drop what the root window sent meanwhile
        waiting = false;
    }

    bool ping() {
        stop_listening();
        const Window target = ping_target();
        (void)trap->take();
        if (target == None) return false;
        // The answer goes to the root window with SubstructureNotifyMask.
        XSelectInput(display, root, SubstructureNotifyMask);
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = target;
        event.xclient.message_type = wm_protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(net_wm_ping);
        event.xclient.data.l[1] = ++ping_stamp;
        event.xclient.data.l[2] = static_cast<long>(target);
        XSendEvent(display, target, False, NoEventMask, &event);
        if (trap->sync() != 0) {
            XSelectInput(display, root, NoEventMask);
            return false;
        }
        waiting = true;
        return true;
    }

    bool pending() {
        if (!waiting) return false;
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == ClientMessage && event.xclient.message_type == wm_protocols &&
                static_cast<Atom>(event.xclient.data.l[0]) == net_wm_ping &&
                event.xclient.data.l[1] == ping_stamp) {
                stop_listening();
                return false;
            }
        }
        return true;
    }
};

Result<std::unique_ptr<X11FocusProbe>> X11FocusProbe::create(const char* display_name) {
    auto display = x11::open_display(display_name);
    if (!display) return tl::unexpected(display.error());
    return std::unique_ptr<X11FocusProbe>(
        new X11FocusProbe(std::make_unique<Impl>(std::move(*display))));
}

X11FocusProbe::X11FocusProbe(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
X11FocusProbe::~X11FocusProbe() = default;

std::optional<std::string> X11FocusProbe::focused_window() {
    const Window window = impl_->top_level(impl_->focus_window());
    (void)impl_->trap->take();
    if (window == None) return std::nullopt;
    char text[32];
    std::snprintf(text, sizeof text, "x11:%lx", static_cast<unsigned long>(window));
    return std::string(text);
}

bool X11FocusProbe::ping() { return impl_->ping(); }

bool X11FocusProbe::ping_pending() { return impl_->pending(); }

}  // namespace quillet
