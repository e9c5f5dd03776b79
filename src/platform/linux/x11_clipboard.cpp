#include "platform/linux/x11_clipboard.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <iostream>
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
// One text read, incremental parts included, and one whole snapshot.
constexpr std::chrono::milliseconds kReadTimeout{1000};
constexpr std::chrono::milliseconds kSnapshotTimeout{1500};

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
        multiple, save_targets, delete_target, insert_selection, insert_property, property, stamp,
        wm_state, password_hint;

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
          multiple(XInternAtom(d, "MULTIPLE", False)),
          save_targets(XInternAtom(d, "SAVE_TARGETS", False)),
          delete_target(XInternAtom(d, "DELETE", False)),
          insert_selection(XInternAtom(d, "INSERT_SELECTION", False)),
          insert_property(XInternAtom(d, "INSERT_PROPERTY", False)),
          property(XInternAtom(d, "QUILLET_CLIPBOARD", False)),
          stamp(XInternAtom(d, "QUILLET_TIMESTAMP", False)),
          wm_state(XInternAtom(d, "WM_STATE", False)),
          password_hint(XInternAtom(d, std::string(kPasswordManagerHintType).c_str(), False)) {}
};

// What the owner gave for one target.
struct Form {
    Atom type = None;
    int format = 8;
    std::string data;
};

struct ReadRequest {
    std::vector<Atom> targets;  // tried in order until one answers
    std::size_t limit = 0;      // larger answers fail
    Clock::time_point deadline;
    std::promise<Result<Form>> done;
};
struct WriteRequest {
    std::string text;
    std::promise<Result<void>> done;
};
// Any other work on the clipboard's thread.
struct JobRequest {
    std::function<Result<void>()> job;
    std::promise<Result<void>> done;
};
using Request = std::variant<ReadRequest, WriteRequest, JobRequest>;

// One read in progress: the targets still to try, and the parts of an
// incremental transfer received so far.
struct Reading {
    std::promise<Result<Form>> done;
    std::vector<Atom> targets;
    std::size_t next_target = 0;
    std::size_t limit = 0;
    bool incremental = false;
    Form form;
    Clock::time_point deadline;  // the whole read's, incremental parts included
};

// What we serve while we own CLIPBOARD: our text, or a snapshot given back.
struct Owned {
    std::optional<std::string> text;
    std::vector<std::pair<Atom, std::string>> forms;
    std::vector<std::string> form_names;  // of `forms`, as the snapshot named them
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
    std::size_t max_part = 0;   // largest property we write in one go
    int fixes_event_base = -1;  // XFixes, when the server has it
    XID resource_mask;          // the bits of an id below its client's base

    EventFd wake;
    std::mutex queue_mutex;
    std::deque<Request> queue;
    bool stopping = false;
    std::mutex call_mutex;  // one caller at a time

    // Shared with callers that wait for the clipboard to change.
    std::mutex state_mutex;
    std::condition_variable state_changed;
    std::uint64_t changes = 0;
    bool own_text_fetched = false;
    std::vector<XID> fetching_clients;  // of our last text, as resource-id bases
    bool owning = false;

    // Thread-owned state.
    std::optional<Owned> owned;  // while we own CLIPBOARD
    Time owned_since = CurrentTime;
    Atom property;  // where owners put their answers
    unsigned property_serial = 0;
    std::optional<Reading> reading;
    std::list<Sending> sending;

    std::thread thread;

    explicit Impl(x11::DisplayPtr d)
        : display_ptr(std::move(d)),
          display(display_ptr.get()),
          atoms(display),
          // The connection's setup gives every client the same mask; Xlib
          // keeps it in the display's public record.
          resource_mask(reinterpret_cast<_XPrivDisplay>(display)->private4) {
        trap.emplace(display);
        property = atoms.property;
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, 0, 0);
        XSelectInput(display, window, PropertyChangeMask);
        int error_base = 0;
        if (XFixesQueryExtension(display, &fixes_event_base, &error_base)) {
            XFixesSelectSelectionInput(display, window, atoms.clipboard,
                                       XFixesSetSelectionOwnerNotifyMask |
                                           XFixesSelectionWindowDestroyNotifyMask |
                                           XFixesSelectionClientCloseNotifyMask);
        } else {
            fixes_event_base = -1;
        }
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

    Result<void> on_thread(std::function<Result<void>()> job) {
        return submit<JobRequest, Result<void>>(JobRequest{std::move(job), {}});
    }

    Result<Form> read(std::vector<Atom> targets, std::size_t limit, Clock::time_point deadline) {
        return submit<ReadRequest, Result<Form>>(
            ReadRequest{std::move(targets), limit, deadline, {}});
    }

    void note_change(bool ours) {
        {
            std::lock_guard lock(state_mutex);
            ++changes;
            owning = ours;
            if (ours) {
                own_text_fetched = false;
                fetching_clients.clear();
            }
        }
        state_changed.notify_all();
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
                        start_read(std::move(*read));
                    } else if (auto* write = std::get_if<WriteRequest>(&*next)) {
                        write->done.set_value(
                            take_ownership(Owned{std::move(write->text), {}, {}}));
                    } else {
                        auto& job = std::get<JobRequest>(*next);
                        job.done.set_value(job.job());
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
            // A late answer must not land in the next read's property.
            abandon_property();
            finish_read(fail("l'application qui détient le presse-papier ne répond pas"));
        }
        std::erase_if(sending, [&](const Sending& s) {
            if (now < s.deadline) return false;
            forget_requestor(s.requestor);
            return true;
        });
    }

    void handle(const XEvent& event) {
        if (fixes_event_base >= 0 && event.type == fixes_event_base + XFixesSelectionNotify) {
            const auto& notify = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
            // Our own taking of the clipboard was counted when we took it.
            if (notify.selection == atoms.clipboard && notify.owner != window) note_change(false);
            return;
        }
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
                    if (fixes_event_base < 0) {
                        note_change(false);
                    } else {
                        std::lock_guard lock(state_mutex);
                        owning = false;
                    }
                    state_changed.notify_all();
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

    Result<void> take_ownership(Owned content) {
        const Time now = server_time();
        owned = std::move(content);
        owned_since = now;
        XSetSelectionOwner(display, atoms.clipboard, window, now);
        if (XGetSelectionOwner(display, atoms.clipboard) != window) {
            owned.reset();
            return fail("impossible de placer le texte dans le presse-papier");
        }
        note_change(true);
        return {};
    }

    // Empties the clipboard when we hold it.
    Result<void> give_up_ownership() {
        if (XGetSelectionOwner(display, atoms.clipboard) == window) {
            XSetSelectionOwner(display, atoms.clipboard, None, server_time());
            owned.reset();
            note_change(false);
        }
        return {};
    }

    // The X client that created `id`: a window's id carries its client's
    // resource base, whichever of its windows asks (GTK reads the clipboard
    // through a hidden window of its own).
    XID client_of(XID id) const { return id & ~resource_mask; }

    // The clients of the application in the top-level window `top`: the
    // client windows (WM_STATE) inside a window manager's frame, or the
    // window itself when it is not framed.
    std::vector<XID> clients_in(Window top) {
        std::vector<XID> clients;
        std::vector<Window> level{top};
        for (int depth = 0; depth < 3 && clients.empty() && !level.empty(); ++depth) {
            std::vector<Window> next;
            for (const Window w : level) {
                if (has_wm_state(w)) {
                    clients.push_back(client_of(w));
                    continue;
                }
                Window root_return = None, parent = None;
                Window* children = nullptr;
                unsigned int count = 0;
                if (!XQueryTree(display, w, &root_return, &parent, &children, &count)) continue;
                const std::unique_ptr<Window, XFreeDeleter> owned_children(children);
                next.insert(next.end(), children, children + count);
            }
            level = std::move(next);
        }
        (void)trap->take();
        if (clients.empty()) clients.push_back(client_of(top));
        return clients;
    }

    bool has_wm_state(Window w) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, remaining = 0;
        unsigned char* raw = nullptr;
        const int status =
            XGetWindowProperty(display, w, atoms.wm_state, 0, 0, False, AnyPropertyType, &type,
                               &format, &items, &remaining, &raw);
        const std::unique_ptr<unsigned char, XFreeDeleter> owned_raw(raw);
        return status == Success && type != None;
    }

    bool holds_clipboard() {
        return owned && XGetSelectionOwner(display, atoms.clipboard) == window;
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
        const Atom property_asked = request.property != None ? request.property : request.target;
        const bool ours = request.selection == atoms.clipboard && owned &&
                          (request.time == CurrentTime || request.time >= owned_since);
        if (ours && request.target == atoms.targets) {
            std::vector<Atom> targets{atoms.targets, atoms.timestamp};
            if (owned->text) {
                targets.insert(targets.end(), {atoms.utf8, atoms.text_plain_utf8, atoms.text,
                                               XA_STRING, atoms.password_hint});
            }
            for (const auto& [target, data] : owned->forms) targets.push_back(target);
            XChangeProperty(display, request.requestor, property_asked, XA_ATOM, 32,
                            PropModeReplace, reinterpret_cast<const unsigned char*>(targets.data()),
                            static_cast<int>(targets.size()));
            reply.property = property_asked;
        } else if (ours && request.target == atoms.timestamp) {
            const long stamp = static_cast<long>(owned_since);
            XChangeProperty(display, request.requestor, property_asked, XA_INTEGER, 32,
                            PropModeReplace, reinterpret_cast<const unsigned char*>(&stamp), 1);
            reply.property = property_asked;
        } else if (ours && owned->text && request.target == atoms.password_hint) {
            // Our texts (the marker, a rewrite) stay out of clipboard histories.
            send_data(request.requestor, property_asked, atoms.password_hint,
                      std::string(kPasswordManagerHintValue));
            reply.property = property_asked;
        } else if (ours && owned->text &&
                   (request.target == atoms.utf8 || request.target == atoms.text_plain_utf8 ||
                    request.target == atoms.text || request.target == XA_STRING)) {
            const Atom type = request.target == atoms.text ? atoms.utf8 : request.target;
            std::string data =
                request.target == XA_STRING ? latin1_from_utf8(*owned->text) : *owned->text;
            send_data(request.requestor, property_asked, type, std::move(data));
            reply.property = property_asked;
            if (request.requestor != window) {  // our own reads are no paste
                {
                    std::lock_guard lock(state_mutex);
                    own_text_fetched = true;
                    fetching_clients.push_back(client_of(request.requestor));
                }
                state_changed.notify_all();
            }
        } else if (ours) {
            for (const auto& [target, data] : owned->forms) {
                if (target != request.target) continue;
                send_data(request.requestor, property_asked, target, data);
                reply.property = property_asked;
                break;
            }
        }
        XSendEvent(display, request.requestor, False, NoEventMask,
                   reinterpret_cast<XEvent*>(&reply));
    }

    void send_data(Window requestor, Atom property_asked, Atom type, std::string data) {
        if (data.size() <= max_part) {
            XChangeProperty(display, requestor, property_asked, type, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(data.data()),
                            static_cast<int>(data.size()));
            return;
        }
        // Too large for one request: announce INCR, then one part per deletion.
        XSelectInput(display, requestor, PropertyChangeMask);
        const long size = static_cast<long>(data.size());
        XChangeProperty(display, requestor, property_asked, atoms.incr, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&size), 1);
        sending.push_back({requestor, property_asked, type, std::move(data), 0, false,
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
        if (event.window == window && event.atom == property && reading && reading->incremental &&
            event.state == PropertyNewValue) {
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

    // An owner still sending into our property after we gave up would feed
    // the next read: later reads use a property of their own.
    void abandon_property() {
        property = XInternAtom(
            display, ("QUILLET_CLIPBOARD_" + std::to_string(++property_serial)).c_str(), False);
    }

    void start_read(ReadRequest request) {
        reading.emplace();
        reading->done = std::move(request.done);
        reading->targets = std::move(request.targets);
        reading->limit = request.limit;
        reading->deadline = request.deadline;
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
        XDeleteProperty(display, window, property);
        XConvertSelection(display, atoms.clipboard, reading->targets[reading->next_target++],
                          property, window, CurrentTime);
    }

    void on_selection_notify(const XSelectionEvent& event) {
        // Answers to an earlier, abandoned read do not count.
        if (!reading || reading->incremental || event.requestor != window ||
            event.selection != atoms.clipboard || reading->next_target == 0 ||
            event.target != reading->targets[reading->next_target - 1]) {
            return;
        }
        if (event.property == None) {
            ask_next_target();
            return;
        }
        if (event.property != property) return;
        if (refuse_when_larger(0)) return;
        Form form;
        if (!take_property(form)) {
            ask_next_target();
            return;
        }
        if (form.type == atoms.incr) {
            // The announced size is a lower bound: refuse early what cannot fit.
            long announced = 0;
            if (form.data.size() >= sizeof(long))
                std::memcpy(&announced, form.data.data(), sizeof(long));
            if (announced > 0 && static_cast<std::size_t>(announced) > reading->limit) {
                abandon_property();
                finish_read(too_large());
                return;
            }
            // Deleting the property (done by take_property) asks for the first part.
            reading->incremental = true;
            reading->form = Form{};
            return;
        }
        if (form.data.size() > reading->limit) {
            finish_read(too_large());
            return;
        }
        finish_read(std::move(form));
    }

    void read_incremental_part() {
        if (refuse_when_larger(reading->form.data.size())) return;
        Form part;
        if (!take_property(part)) return;
        if (part.data.empty()) {
            finish_read(std::move(reading->form));
            return;
        }
        if (reading->form.data.size() + part.data.size() > reading->limit) {
            abandon_property();
            finish_read(too_large());
            return;
        }
        reading->form.type = part.type;
        reading->form.format = part.format;
        reading->form.data += part.data;
    }

    // Ends the read, without fetching the property, when it would take the
    // read past its limit: an owner may build a property far larger than one
    // request by appending to it.
    bool refuse_when_larger(std::size_t already) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, size = 0;
        unsigned char* raw = nullptr;
        const int status = XGetWindowProperty(display, window, property, 0, 0, False,
                                              AnyPropertyType, &type, &format, &items, &size, &raw);
        const std::unique_ptr<unsigned char, XFreeDeleter> owned_raw(raw);
        if (status != Success || type == None || already + size <= reading->limit) return false;
        XDeleteProperty(display, window, property);
        abandon_property();
        finish_read(too_large());
        return true;
    }

    Result<Form> too_large() const {
        return fail("le contenu du presse-papier dépasse " + std::to_string(reading->limit >> 20) +
                    " Mio");
    }

    // Reads and deletes our property; false when it is missing.
    bool take_property(Form& form) {
        int format = 0;
        unsigned long items = 0, remaining = 0;
        unsigned char* raw = nullptr;
        const int status =
            XGetWindowProperty(display, window, property, 0, LONG_MAX / 4, True, AnyPropertyType,
                               &form.type, &format, &items, &remaining, &raw);
        const std::unique_ptr<unsigned char, XFreeDeleter> owned_raw(raw);
        if (status != Success || form.type == None) return false;
        form.format = format;
        const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
        if (raw && unit) form.data.assign(reinterpret_cast<const char*>(raw), items * unit);
        return true;
    }

    Result<std::string> decode(const Form& form) {
        if (form.type == atoms.utf8 || form.type == atoms.text_plain_utf8) {
            return sanitize_utf8(cut_at_nul(form.data));
        }
        if (form.type == XA_STRING) return latin1_to_utf8(cut_at_nul(form.data));
        if (form.type == atoms.compound_text) {
            XTextProperty text_property{
                reinterpret_cast<unsigned char*>(const_cast<char*>(form.data.data())), form.type, 8,
                form.data.size()};
            char** list = nullptr;
            int count = 0;
            if (Xutf8TextPropertyToTextList(display, &text_property, &list, &count) >= Success &&
                list) {
                std::string text = count > 0 ? list[0] : "";
                XFreeStringList(list);
                return sanitize_utf8(text);
            }
        }
        return fail("le presse-papier ne contient pas de texte");
    }

    void finish_read(Result<Form> result) {
        reading->done.set_value(std::move(result));
        reading.reset();
        XDeleteProperty(display, window, property);
    }

    // ---- snapshots --------------------------------------------------------

    bool is_meta_target(Atom target) const {
        return target == atoms.targets || target == atoms.timestamp || target == atoms.multiple ||
               target == atoms.save_targets || target == atoms.delete_target ||
               target == atoms.insert_selection || target == atoms.insert_property ||
               target == atoms.text;
    }

    Result<ClipboardSnapshot> snapshot() {
        // A give-back of ours still held: its forms as we serve them, without
        // a round trip through the server per form.
        std::optional<ClipboardSnapshot> own;
        (void)on_thread([&]() -> Result<void> {
            if (!owned || owned->text || !holds_clipboard()) return {};
            ClipboardSnapshot held;
            for (std::size_t i = 0; i < owned->forms.size(); ++i) {
                held.items.push_back({owned->form_names[i], owned->forms[i].second});
            }
            own = std::move(held);
            return {};
        });
        if (own) return std::move(*own);

        const auto deadline = Clock::now() + kSnapshotTimeout;
        auto listed = read({atoms.targets}, kClipboardSnapshotLimit, deadline);
        if (!listed) {
            if (listed.error().message == "le presse-papier est vide") return ClipboardSnapshot{};
            return tl::unexpected(listed.error());
        }
        if (listed->type != XA_ATOM || listed->format != 32) {
            return fail("le propriétaire du presse-papier ne dit pas ce qu'il offre");
        }
        std::vector<Atom> targets(listed->data.size() / sizeof(long));
        for (std::size_t i = 0; i < targets.size(); ++i) {
            long value = 0;
            std::memcpy(&value, listed->data.data() + i * sizeof(long), sizeof(long));
            targets[i] = static_cast<Atom>(value);
        }
        ClipboardSnapshot snapshot;
        std::size_t used = 0;
        for (const Atom target : targets) {
            if (target == None || is_meta_target(target)) continue;
            const std::string name = atom_name(target);
            if (name.empty()) continue;
            auto form = read({target}, kClipboardSnapshotLimit - used, deadline);
            if (!form) {
                snapshot.skipped.push_back(name);
                std::cerr << "quillet: clipboard form " << name
                          << " not kept: " << form.error().message << std::endl;
                continue;
            }
            // Aliases answered in another type are served by the form they name.
            if (form->type != target || form->format != 8) continue;
            used += form->data.size();
            snapshot.items.push_back({name, std::move(form->data)});
        }
        return snapshot;
    }

    std::string atom_name(Atom atom) {
        std::string name;
        (void)on_thread([&]() -> Result<void> {
            const std::unique_ptr<char, XFreeDeleter> text(XGetAtomName(display, atom));
            if (text) name = text.get();
            (void)trap->take();
            return {};
        });
        return name;
    }

    Result<void> restore(const ClipboardSnapshot& snapshot) {
        return on_thread([&]() -> Result<void> {
            if (snapshot.items.empty()) return give_up_ownership();
            Owned content;
            for (const auto& item : snapshot.items) {
                content.forms.emplace_back(XInternAtom(display, item.format.c_str(), False),
                                           item.data);
                content.form_names.push_back(item.format);
            }
            return take_ownership(std::move(content));
        });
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
    auto& impl = *impl_;
    auto form = impl.read({impl.atoms.utf8, impl.atoms.text_plain_utf8, XA_STRING, impl.atoms.text},
                          kClipboardTextLimit, std::chrono::steady_clock::now() + kReadTimeout);
    if (!form) return tl::unexpected(form.error());
    std::string text;
    auto decoded = impl.on_thread([&]() -> Result<void> {
        auto result = impl.decode(*form);
        if (!result) return tl::unexpected(result.error());
        text = std::move(*result);
        return {};
    });
    if (!decoded) return tl::unexpected(decoded.error());
    return text;
}

Result<void> X11Clipboard::write_text(std::string_view text) {
    return impl_->submit<WriteRequest, Result<void>>(WriteRequest{std::string(text), {}});
}

Result<ClipboardSnapshot> X11Clipboard::snapshot() { return impl_->snapshot(); }

Result<void> X11Clipboard::restore(const ClipboardSnapshot& snapshot) {
    return impl_->restore(snapshot);
}

std::uint64_t X11Clipboard::change_count() {
    std::lock_guard lock(impl_->state_mutex);
    return impl_->changes;
}

std::uint64_t X11Clipboard::wait_for_change(std::uint64_t seen, SteadyTime deadline) {
    std::unique_lock lock(impl_->state_mutex);
    impl_->state_changed.wait_until(lock, deadline, [&] { return impl_->changes != seen; });
    return impl_->changes;
}

bool X11Clipboard::holds_own_write() {
    bool holds = false;
    (void)impl_->on_thread([&]() -> Result<void> {
        holds = impl_->holds_clipboard();
        return {};
    });
    return holds;
}

PasteFetch X11Clipboard::wait_until_fetched(const std::optional<std::string>& target,
                                            SteadyTime deadline) {
    auto& impl = *impl_;
    // The focus probe names a top-level window "x11:<id in hex>".
    std::optional<std::vector<XID>> clients;
    if (target && target->starts_with("x11:")) {
        const Window top = std::strtoul(target->c_str() + 4, nullptr, 16);
        if (top != None) {
            (void)impl.on_thread([&]() -> Result<void> {
                clients = impl.clients_in(top);
                return {};
            });
        }
    }
    const auto by_target = [&] {
        return std::any_of(
            impl.fetching_clients.begin(), impl.fetching_clients.end(), [&](XID client) {
                return std::find(clients->begin(), clients->end(), client) != clients->end();
            });
    };
    std::unique_lock lock(impl.state_mutex);
    if (clients) {
        impl.state_changed.wait_until(lock, deadline, [&] { return by_target() || !impl.owning; });
        return by_target() ? PasteFetch::ByTarget : PasteFetch::Pending;
    }
    impl.state_changed.wait_until(lock, deadline,
                                  [&] { return impl.own_text_fetched || !impl.owning; });
    return impl.own_text_fetched ? PasteFetch::Unrecognised : PasteFetch::Pending;
}

}  // namespace quillet
