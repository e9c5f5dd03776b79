#include "platform/linux/x11_clipboard.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <deque>
#include <future>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

#include "capture/text.hpp"
#include "platform/linux/x11_display.hpp"

namespace quillet {
namespace {

using Clock = std::chrono::steady_clock;

// A stalled incremental transfer to another application is dropped after this.
constexpr std::chrono::seconds kIncrSendTimeout{5};

struct XFreeDeleter {
    void operator()(void* data) const {
        if (data) XFree(data);
    }
};

class EventFd {
public:
    EventFd() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~EventFd() {
        if (fd_ >= 0) close(fd_);
    }
    EventFd(const EventFd&) = delete;
    EventFd& operator=(const EventFd&) = delete;
    int fd() const { return fd_; }
    void signal() const {
        const std::uint64_t one = 1;
        (void)!write(fd_, &one, sizeof one);
    }
    void drain() const {
        std::uint64_t count = 0;
        (void)!read(fd_, &count, sizeof count);
    }

private:
    int fd_;
};

struct Atoms {
    Atom clipboard, targets, timestamp, incr, utf8, text_plain_utf8, text, compound_text, atom_pair,
        property, stamp;

    explicit Atoms(Display* d)
        : clipboard(XInternAtom(d, "CLIPBOARD", False)),
          targets(XInternAtom(d, "TARGETS", False)),
          timestamp(XInternAtom(d, "TIMESTAMP", False)),
          incr(XInternAtom(d, "INCR", False)),
          utf8(XInternAtom(d, "UTF8_STRING", False)),
          text_plain_utf8(XInternAtom(d, "text/plain;charset=utf-8", False)),
          text(XInternAtom(d, "TEXT", False)),
          compound_text(XInternAtom(d, "COMPOUND_TEXT", False)),
          atom_pair(XInternAtom(d, "ATOM_PAIR", False)),
          property(XInternAtom(d, "QUILLET_CLIPBOARD", False)),
          stamp(XInternAtom(d, "QUILLET_TIMESTAMP", False)) {}
};

struct ReadRequest {
    std::promise<Result<std::string>> done;
};
struct WriteRequest {
    std::string text;
    std::promise<Result<void>> done;
};
using Request = std::variant<ReadRequest, WriteRequest>;

// One read in progress: the targets still to try, and the parts of an
// incremental transfer received so far.
struct Reading {
    std::promise<Result<std::string>> done;
    std::vector<Atom> targets;
    std::size_t next_target = 0;
    bool incremental = false;
    Atom incremental_type = None;
    std::string data;
    Clock::time_point deadline;
};

// One incremental transfer of our text to another application.
struct Sending {
    Window requestor;
    Atom property;
    Atom type;
    std::string data;
    std::size_t offset = 0;
    bool finished = false;  // the closing empty part was written
    Clock::time_point deadline;
};

std::string latin1_from_utf8(std::string_view utf8) {
    // Characters outside ISO 8859-1 become '?'.
    std::string out;
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto b0 = static_cast<unsigned char>(utf8[i]);
        if (b0 < 0x80) {
            out += static_cast<char>(b0);
            ++i;
        } else if ((b0 & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
            const unsigned code =
                ((b0 & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
            out += code <= 0xFF ? static_cast<char>(code) : '?';
            i += 2;
        } else {
            out += '?';
            i += (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 1;
        }
    }
    return out;
}

}  // namespace

struct X11Clipboard::Impl {
    x11::DisplayPtr display_ptr;
    Display* display;
    std::optional<x11::ErrorTrap> trap;  // our connection's errors never end the process
    Atoms atoms;
    Window window = None;
    std::size_t max_part = 0;  // largest property we write in one go

    EventFd wake;
    std::mutex queue_mutex;
    std::deque<Request> queue;
    bool stopping = false;
    std::mutex call_mutex;  // one caller at a time

    // Thread-owned state.
    std::optional<std::string> owned;  // our text while we own CLIPBOARD
    Time owned_since = CurrentTime;
    std::optional<Reading> reading;
    std::list<Sending> sending;

    std::thread thread;

    explicit Impl(x11::DisplayPtr d)
        : display_ptr(std::move(d)), display(display_ptr.get()), atoms(display) {
        trap.emplace(display);
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, 0, 0);
        XSelectInput(display, window, PropertyChangeMask);
        const long max_request = XExtendedMaxRequestSize(display) > 0
                                     ? XExtendedMaxRequestSize(display)
                                     : XMaxRequestSize(display);
        max_part = std::min<std::size_t>(static_cast<std::size_t>(max_request) * 4 - 256, 1 << 18);
        XFlush(display);
        thread = std::thread([this] { run(); });
    }

    ~Impl() {
        {
            std::lock_guard lock(queue_mutex);
            stopping = true;
        }
        wake.signal();
        thread.join();
        XDestroyWindow(display, window);
        trap.reset();
    }

    template <class T, class R>
    R submit(T request) {
        std::lock_guard call(call_mutex);
        auto future = request.done.get_future();
        {
            std::lock_guard lock(queue_mutex);
            if (stopping) return fail("le presse-papier est fermé");
            queue.emplace_back(std::move(request));
        }
        wake.signal();
        return future.get();
    }

    // ---- the thread -------------------------------------------------------

    void run() {
        const int x_fd = ConnectionNumber(display);
        for (;;) {
            while (XPending(display)) {
                XEvent event;
                XNextEvent(display, &event);
                handle(event);
            }
            if (!reading) {
                std::optional<Request> next;
                {
                    std::lock_guard lock(queue_mutex);
                    if (stopping) break;
                    if (!queue.empty()) {
                        next.emplace(std::move(queue.front()));
                        queue.pop_front();
                    }
                }
                if (next) {
                    if (auto* read = std::get_if<ReadRequest>(&*next)) {
                        start_read(std::move(read->done));
                    } else {
                        auto& write = std::get<WriteRequest>(*next);
                        write.done.set_value(take_ownership(std::move(write.text)));
                    }
                    continue;  // look at the events these requests brought
                }
            } else {
                std::lock_guard lock(queue_mutex);
                if (stopping) break;
            }
            expire(Clock::now());
            XFlush(display);
            pollfd fds[2] = {{x_fd, POLLIN, 0}, {wake.fd(), POLLIN, 0}};
            poll(fds, 2, poll_timeout_ms());
            if (fds[1].revents & POLLIN) wake.drain();
        }
        if (reading) reading->done.set_value(fail("le presse-papier est fermé"));
        std::lock_guard lock(queue_mutex);
        for (auto& request : queue) {
            std::visit([](auto& r) { r.done.set_value(fail("le presse-papier est fermé")); },
                       request);
        }
        queue.clear();
    }

    int poll_timeout_ms() const {
        std::optional<Clock::time_point> next;
        if (reading) next = reading->deadline;
        for (const auto& s : sending) next = next ? std::min(*next, s.deadline) : s.deadline;
        if (!next) return -1;
        const auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(*next - Clock::now());
        return static_cast<int>(std::clamp<long long>(wait.count() + 1, 0, INT_MAX));
    }

    void expire(Clock::time_point now) {
        if (reading && now >= reading->deadline) {
            finish_read(fail("l'application qui détient le presse-papier ne répond pas"));
        }
        std::erase_if(sending, [&](const Sending& s) {
            if (now < s.deadline) return false;
            forget_requestor(s.requestor);
            return true;
        });
    }

    void handle(const XEvent& event) {
        switch (event.type) {
            case SelectionRequest:
                serve(event.xselectionrequest);
                break;
            case SelectionClear:
                if (event.xselectionclear.selection == atoms.clipboard &&
                    event.xselectionclear.window == window &&
                    (owned_since == CurrentTime || event.xselectionclear.time == CurrentTime ||
                     event.xselectionclear.time >= owned_since)) {
                    owned.reset();
                }
                break;
            case SelectionNotify:
                on_selection_notify(event.xselection);
                break;
            case PropertyNotify:
                on_property(event.xproperty);
                break;
            default:
                break;
        }
    }

    // ---- owning the clipboard --------------------------------------------

    // A server time stamp: a zero-length append to our own window's property.
    Time server_time() {
        XChangeProperty(display, window, atoms.stamp, atoms.stamp, 8, PropModeAppend, nullptr, 0);
        XEvent event;
        struct Match {
            Window window;
            Atom atom;
        } match{window, atoms.stamp};
        XIfEvent(
            display, &event,
            [](Display*, XEvent* e, XPointer arg) -> Bool {
                const auto* m = reinterpret_cast<Match*>(arg);
                return e->type == PropertyNotify && e->xproperty.window == m->window &&
                       e->xproperty.atom == m->atom;
            },
            reinterpret_cast<XPointer>(&match));
        return event.xproperty.time;
    }

    Result<void> take_ownership(std::string text) {
        const Time now = server_time();
        owned = std::move(text);
        owned_since = now;
        XSetSelectionOwner(display, atoms.clipboard, window, now);
        if (XGetSelectionOwner(display, atoms.clipboard) != window) {
            owned.reset();
            return fail("impossible de placer le texte dans le presse-papier");
        }
        return {};
    }

    void serve(const XSelectionRequestEvent& request) {
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = display;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        reply.property = None;
        const Atom property = request.property != None ? request.property : request.target;
        const bool ours = request.selection == atoms.clipboard && owned &&
                          (request.time == CurrentTime || request.time >= owned_since);
        if (ours) {
            if (request.target == atoms.targets) {
                const Atom targets[] = {atoms.targets,         atoms.timestamp, atoms.utf8,
                                        atoms.text_plain_utf8, atoms.text,      XA_STRING};
                XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(targets),
                                static_cast<int>(std::size(targets)));
                reply.property = property;
            } else if (request.target == atoms.timestamp) {
                const long stamp = static_cast<long>(owned_since);
                XChangeProperty(display, request.requestor, property, XA_INTEGER, 32,
                                PropModeReplace, reinterpret_cast<const unsigned char*>(&stamp), 1);
                reply.property = property;
            } else if (request.target == atoms.utf8 || request.target == atoms.text_plain_utf8 ||
                       request.target == atoms.text || request.target == XA_STRING) {
                const Atom type = request.target == atoms.text ? atoms.utf8 : request.target;
                std::string data = request.target == XA_STRING ? latin1_from_utf8(*owned) : *owned;
                send_text(request.requestor, property, type, std::move(data));
                reply.property = property;
            }
        }
        XSendEvent(display, request.requestor, False, NoEventMask,
                   reinterpret_cast<XEvent*>(&reply));
    }

    void send_text(Window requestor, Atom property, Atom type, std::string data) {
        if (data.size() <= max_part) {
            XChangeProperty(display, requestor, property, type, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(data.data()),
                            static_cast<int>(data.size()));
            return;
        }
        // Too large for one request: announce INCR, then one part per deletion.
        XSelectInput(display, requestor, PropertyChangeMask);
        const long size = static_cast<long>(data.size());
        XChangeProperty(display, requestor, property, atoms.incr, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&size), 1);
        sending.push_back({requestor, property, type, std::move(data), 0, false,
                           Clock::now() + kIncrSendTimeout});
    }

    void on_property(const XPropertyEvent& event) {
        if (event.state == PropertyDelete) {
            for (auto it = sending.begin(); it != sending.end(); ++it) {
                if (it->requestor != event.window || it->property != event.atom) continue;
                if (it->finished) {
                    const Window requestor = it->requestor;
                    sending.erase(it);
                    forget_requestor(requestor);
                    return;
                }
                const std::size_t length = std::min(max_part, it->data.size() - it->offset);
                XChangeProperty(
                    display, it->requestor, it->property, it->type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(it->data.data() + it->offset),
                    static_cast<int>(length));
                it->offset += length;
                it->finished = length == 0;
                it->deadline = Clock::now() + kIncrSendTimeout;
                return;
            }
            return;
        }
        if (event.window == window && event.atom == atoms.property && reading &&
            reading->incremental && event.state == PropertyNewValue) {
            read_incremental_part();
        }
    }

    void forget_requestor(Window requestor) {
        const bool still_used = std::any_of(sending.begin(), sending.end(), [&](const Sending& s) {
            return s.requestor == requestor;
        });
        if (!still_used && requestor != window) XSelectInput(display, requestor, NoEventMask);
    }

    // ---- reading ----------------------------------------------------------

    void start_read(std::promise<Result<std::string>> done) {
        reading.emplace();
        reading->done = std::move(done);
        reading->targets = {atoms.utf8, atoms.text_plain_utf8, XA_STRING, atoms.text};
        if (XGetSelectionOwner(display, atoms.clipboard) == None) {
            finish_read(fail("le presse-papier est vide"));
            return;
        }
        ask_next_target();
    }

    void ask_next_target() {
        if (reading->next_target >= reading->targets.size()) {
            finish_read(fail("le presse-papier ne contient pas de texte"));
            return;
        }
        XDeleteProperty(display, window, atoms.property);
        XConvertSelection(display, atoms.clipboard, reading->targets[reading->next_target++],
                          atoms.property, window, CurrentTime);
        reading->deadline = Clock::now() + X11Clipboard::kOwnerReplyTimeout;
    }

    void on_selection_notify(const XSelectionEvent& event) {
        if (!reading || reading->incremental || event.requestor != window ||
            event.selection != atoms.clipboard) {
            return;
        }
        if (event.property == None) {
            ask_next_target();
            return;
        }
        Atom type = None;
        std::string data;
        if (!take_property(type, data)) {
            ask_next_target();
            return;
        }
        if (type == atoms.incr) {
            // Deleting the property (done by take_property) asks for the first part.
            reading->incremental = true;
            reading->data.clear();
            reading->deadline = Clock::now() + X11Clipboard::kOwnerReplyTimeout;
            return;
        }
        finish_read(decode(type, data));
    }

    void read_incremental_part() {
        Atom type = None;
        std::string data;
        if (!take_property(type, data)) return;
        if (data.empty()) {
            finish_read(decode(reading->incremental_type, reading->data));
            return;
        }
        reading->incremental_type = type;
        reading->data += data;
        reading->deadline = Clock::now() + X11Clipboard::kOwnerReplyTimeout;
    }

    // Reads and deletes our property; false when it is missing.
    bool take_property(Atom& type, std::string& data) {
        int format = 0;
        unsigned long items = 0, remaining = 0;
        unsigned char* raw = nullptr;
        const int status =
            XGetWindowProperty(display, window, atoms.property, 0, LONG_MAX / 4, True,
                               AnyPropertyType, &type, &format, &items, &remaining, &raw);
        const std::unique_ptr<unsigned char, XFreeDeleter> owned_raw(raw);
        if (status != Success || type == None) return false;
        const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
        if (raw && unit) data.assign(reinterpret_cast<const char*>(raw), items * unit);
        return true;
    }

    Result<std::string> decode(Atom type, const std::string& data) {
        if (type == atoms.utf8 || type == atoms.text_plain_utf8) {
            return sanitize_utf8(cut_at_nul(data));
        }
        if (type == XA_STRING) return latin1_to_utf8(cut_at_nul(data));
        if (type == atoms.compound_text) {
            XTextProperty property{reinterpret_cast<unsigned char*>(const_cast<char*>(data.data())),
                                   type, 8, data.size()};
            char** list = nullptr;
            int count = 0;
            if (Xutf8TextPropertyToTextList(display, &property, &list, &count) >= Success && list) {
                std::string text = count > 0 ? list[0] : "";
                XFreeStringList(list);
                return sanitize_utf8(text);
            }
        }
        return fail("le presse-papier ne contient pas de texte");
    }

    void finish_read(Result<std::string> result) {
        reading->done.set_value(std::move(result));
        reading.reset();
        XDeleteProperty(display, window, atoms.property);
    }
};

Result<std::unique_ptr<X11Clipboard>> X11Clipboard::create(const char* display_name) {
    auto display = x11::open_display(display_name);
    if (!display) return tl::unexpected(display.error());
    return std::unique_ptr<X11Clipboard>(
        new X11Clipboard(std::make_unique<Impl>(std::move(*display))));
}

X11Clipboard::X11Clipboard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
X11Clipboard::~X11Clipboard() = default;

Result<std::string> X11Clipboard::read_text() {
    return impl_->submit<ReadRequest, Result<std::string>>(ReadRequest{});
}

Result<void> X11Clipboard::write_text(std::string_view text) {
    return impl_->submit<WriteRequest, Result<void>>(WriteRequest{std::string(text), {}});
}

}  // namespace quillet
