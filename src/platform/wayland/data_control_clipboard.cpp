#include "platform/wayland/data_control_clipboard.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <iostream>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "capture/text.hpp"
#include "platform/wayland/wayland_connection.hpp"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace quillet {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kReadTimeout{1000};
constexpr std::chrono::milliseconds kSnapshotTimeout{1500};
constexpr std::chrono::milliseconds kServeTimeout{1000};
constexpr std::chrono::milliseconds kSyncTimeout{1000};
// Pastes waiting for the serving thread beyond this are refused (closed).
constexpr std::size_t kMaxQueuedPastes = 16;

// Text types, most precise first. STRING is Latin-1 (X11 owners through
// Xwayland).
constexpr std::array<const char*, 5> kTextTypes{"text/plain;charset=utf-8", "UTF8_STRING",
                                                "text/plain", "TEXT", "STRING"};
constexpr std::array<const char*, 4> kWrittenTextTypes{"text/plain;charset=utf-8", "text/plain",
                                                       "UTF8_STRING", "TEXT"};

bool is_text_type(std::string_view mime) {
    return std::find(kTextTypes.begin(), kTextTypes.end(), mime) != kTextTypes.end();
}

void destroy_seat(wl_seat* s) { wl_seat_destroy(s); }
void destroy_manager(zwlr_data_control_manager_v1* m) { zwlr_data_control_manager_v1_destroy(m); }
void destroy_device(zwlr_data_control_device_v1* d) { zwlr_data_control_device_v1_destroy(d); }

std::string errno_text() { return std::strerror(errno); }

int remaining_ms(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<std::int64_t>(0, left.count()));
}

// Writes `data` to `fd` (a reader's pipe) within kServeTimeout. A reader that
// went away gives EPIPE (SIGPIPE is blocked on the serving thread).
void serve(int fd, std::string_view data) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    const auto deadline = Clock::now() + kServeTimeout;
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, remaining_ms(deadline)) > 0) continue;
        }
        break;
    }
    // Clears a SIGPIPE left pending by a reader that went away.
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    const timespec zero{0, 0};
    while (sigtimedwait(&pipe_only, nullptr, &zero) > 0) {
    }
}

}  // namespace

struct DataControlClipboard::Impl {
    struct Offer {
        wl::ProxyPtr<zwlr_data_control_offer_v1, &zwlr_data_control_offer_v1_destroy> proxy;
        std::vector<std::string> types;
    };
    using Items = std::shared_ptr<const std::vector<ClipboardItem>>;
    struct Source {
        wl::ProxyPtr<zwlr_data_control_source_v1, &zwlr_data_control_source_v1_destroy> proxy;
        Items items;
        bool text_write = false;
        bool fetched = false;
        Impl* owner = nullptr;
    };

    wl::Connection connection;
    wl::ProxyPtr<wl_seat, &destroy_seat> seat;
    wl::ProxyPtr<zwlr_data_control_manager_v1, &destroy_manager> manager;
    wl::ProxyPtr<zwlr_data_control_device_v1, &destroy_device> device;

    // Guards everything below; the event thread holds it while it dispatches,
    // so event handlers run with it held.
    std::mutex mutex;
    std::condition_variable changed;
    std::map<zwlr_data_control_offer_v1*, std::unique_ptr<Offer>> offers;  // announced
    std::unique_ptr<Offer> selection;            // the current selection; null: empty
    std::list<std::unique_ptr<Source>> sources;  // ours, not yet cancelled
    Source* current = nullptr;                   // ours and the selection
    std::uint64_t changes = 0;
    std::uint64_t own_reads = 0;  // our own reads of our own source not yet served
    bool finished = false;

    std::mutex read_mutex;  // one read (or snapshot) at a time

    // Pastes to serve, one at a time, by the serving thread: a reader that
    // does not drain its pipe must not hold `mutex`, which every caller needs.
    struct Paste {
        wl::UniqueFd fd;
        Items items;
        std::size_t index = 0;
    };
    std::mutex serve_mutex;
    std::condition_variable serve_wake;
    std::deque<Paste> pastes;
    bool serving_stops = false;
    std::thread server;
    wl::UniqueFd wake{eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    std::thread thread;

    explicit Impl(wl::Connection c) : connection(std::move(c)) {}

    ~Impl() {
        {
            std::lock_guard lock(serve_mutex);
            serving_stops = true;
        }
        serve_wake.notify_all();
        if (server.joinable()) server.join();
        if (thread.joinable()) {
            const std::uint64_t one = 1;
            (void)::write(wake.get(), &one, sizeof one);
            thread.join();
        }
        current = nullptr;
        sources.clear();
        selection.reset();
        offers.clear();
        device.reset();
        manager.reset();
        seat.reset();
        wl_display_flush(connection.display());
    }

    // --- events (mutex held) ---

    static void on_offer_type(void* data, zwlr_data_control_offer_v1*, const char* type) {
        static_cast<Offer*>(data)->types.emplace_back(type);
    }
    static constexpr zwlr_data_control_offer_v1_listener kOfferListener{on_offer_type};

    static void on_data_offer(void* data, zwlr_data_control_device_v1*,
                              zwlr_data_control_offer_v1* id) {
        auto* self = static_cast<Impl*>(data);
        auto offer = std::make_unique<Offer>();
        offer->proxy.reset(id);
        zwlr_data_control_offer_v1_add_listener(id, &kOfferListener, offer.get());
        self->offers[id] = std::move(offer);
    }
    static void on_selection(void* data, zwlr_data_control_device_v1*,
                             zwlr_data_control_offer_v1* id) {
        auto* self = static_cast<Impl*>(data);
        self->selection.reset();
        if (id != nullptr) {
            if (auto found = self->offers.find(id); found != self->offers.end()) {
                self->selection = std::move(found->second);
                self->offers.erase(found);
            }
        }
        ++self->changes;
        self->changed.notify_all();
    }
    static void on_finished(void* data, zwlr_data_control_device_v1*) {
        auto* self = static_cast<Impl*>(data);
        self->finished = true;
        self->changed.notify_all();
    }
    static void on_primary_selection(void* data, zwlr_data_control_device_v1*,
                                     zwlr_data_control_offer_v1* id) {
        // Not sent to a wlr device bound at version 1; ext-data-control always
        // sends it. The offer is not used: freed at once.
        if (id != nullptr) static_cast<Impl*>(data)->offers.erase(id);
    }
    static constexpr zwlr_data_control_device_v1_listener kDeviceListener{
        on_data_offer, on_selection, on_finished, on_primary_selection};

    static void on_send(void* data, zwlr_data_control_source_v1*, const char* type, int32_t fd) {
        wl::UniqueFd target(fd);
        auto* source = static_cast<Source*>(data);
        Impl* self = source->owner;
        const auto& items = *source->items;
        const auto item = std::find_if(items.begin(), items.end(),
                                       [type](const ClipboardItem& i) { return i.format == type; });
        if (item != items.end()) {
            std::lock_guard lock(self->serve_mutex);
            if (self->pastes.size() < kMaxQueuedPastes) {
                self->pastes.push_back({std::move(target), source->items,
                                        static_cast<std::size_t>(item - items.begin())});
                self->serve_wake.notify_all();
            }
        }
        if (self->own_reads > 0) {
            --self->own_reads;
        } else if (source->text_write && is_text_type(type)) {
            source->fetched = true;
            self->changed.notify_all();
        }
    }
    static void on_cancelled(void* data, zwlr_data_control_source_v1*) {
        auto* source = static_cast<Source*>(data);
        Impl* self = source->owner;
        if (self->current == source) self->current = nullptr;
        self->sources.remove_if([source](const auto& s) { return s.get() == source; });
        self->changed.notify_all();
    }
    static constexpr zwlr_data_control_source_v1_listener kSourceListener{on_send, on_cancelled};

    // --- the serving thread ---

    void serve_pastes() {
        sigset_t pipe_only;
        sigemptyset(&pipe_only);
        sigaddset(&pipe_only, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);
        for (;;) {
            Paste paste;
            {
                std::unique_lock lock(serve_mutex);
                serve_wake.wait(lock, [&] { return serving_stops || !pastes.empty(); });
                if (serving_stops) return;
                paste = std::move(pastes.front());
                pastes.pop_front();
            }
            serve(paste.fd.get(), (*paste.items)[paste.index].data);
        }
    }

    // --- the event thread ---

    void run() {
        sigset_t pipe_only;
        sigemptyset(&pipe_only);
        sigaddset(&pipe_only, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);
        wl_display* display = connection.display();
        for (;;) {
            {
                std::lock_guard lock(mutex);
                while (wl_display_prepare_read(display) != 0) wl_display_dispatch_pending(display);
            }
            wl_display_flush(display);
            std::array<pollfd, 2> fds{pollfd{wl_display_get_fd(display), POLLIN, 0},
                                      pollfd{wake.get(), POLLIN, 0}};
            if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) {
                wl_display_cancel_read(display);
                break;
            }
            if (fds[1].revents != 0) {
                wl_display_cancel_read(display);
                break;
            }
            if ((fds[0].revents & POLLIN) != 0) {
                if (wl_display_read_events(display) < 0) break;
            } else {
                wl_display_cancel_read(display);
                if ((fds[0].revents & (POLLERR | POLLHUP)) != 0) break;
            }
            std::lock_guard lock(mutex);
            if (wl_display_dispatch_pending(display) < 0) break;
            changed.notify_all();
        }
        std::lock_guard lock(mutex);
        finished = true;
        changed.notify_all();
    }

    // --- helpers for callers ---

    // Waits until the compositor has handled every request sent so far (and
    // we have seen its answers, such as our own selection).
    void sync(std::unique_lock<std::mutex>& lock) {
        bool done = false;
        static constexpr wl_callback_listener kDone{
            [](void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; }};
        wl::ProxyPtr<wl_callback, &wl_callback_destroy> callback(
            wl_display_sync(connection.display()));
        wl_callback_add_listener(callback.get(), &kDone, &done);
        wl_display_flush(connection.display());
        changed.wait_for(lock, kSyncTimeout, [&] { return done || finished; });
        // Past the wait the listener's data goes out of scope: no late call.
        callback.reset();
    }

    // Makes `items` the selection, served by us. No items: empties it.
    Result<void> offer(std::vector<ClipboardItem> items, bool text_write) {
        std::unique_lock lock(mutex);
        if (finished) return fail("le compositeur a fermé le presse-papiers");
        if (items.empty()) {
            zwlr_data_control_device_v1_set_selection(device.get(), nullptr);
            current = nullptr;
        } else {
            auto source = std::make_unique<Source>();
            source->proxy.reset(zwlr_data_control_manager_v1_create_data_source(manager.get()));
            source->items = std::make_shared<const std::vector<ClipboardItem>>(std::move(items));
            source->text_write = text_write;
            source->owner = this;
            zwlr_data_control_source_v1_add_listener(source->proxy.get(), &kSourceListener,
                                                     source.get());
            for (const auto& item : *source->items)
                zwlr_data_control_source_v1_offer(source->proxy.get(), item.format.c_str());
            zwlr_data_control_device_v1_set_selection(device.get(), source->proxy.get());
            current = source.get();
            sources.push_back(std::move(source));
        }
        sync(lock);
        return {};
    }

    // Reads one type of the current selection, if it is still the one counted
    // `generation`, within `deadline` and `limit` bytes.
    Result<std::string> read(std::uint64_t generation, const std::string& type,
                             Clock::time_point deadline, std::size_t limit) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) return fail("pipe : " + errno_text());
        wl::UniqueFd read_end(ends[0]);
        wl::UniqueFd write_end(ends[1]);
        {
            std::lock_guard lock(mutex);
            if (finished) return fail("le compositeur a fermé le presse-papiers");
            if (!selection || changes != generation) return fail("le presse-papiers a changé");
            if (current != nullptr) ++own_reads;
            zwlr_data_control_offer_v1_receive(selection->proxy.get(), type.c_str(),
                                               write_end.get());
            wl_display_flush(connection.display());
        }
        write_end.reset();
        std::string data;
        std::array<char, 65536> buffer;
        for (;;) {
            pollfd p{read_end.get(), POLLIN, 0};
            const int ready = poll(&p, 1, remaining_ms(deadline));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return fail("le propriétaire du presse-papiers ne répond pas");
            const ssize_t n = ::read(read_end.get(), buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return fail("lecture du presse-papiers : " + errno_text());
            if (n == 0) return data;
            if (data.size() + static_cast<std::size_t>(n) > limit)
                return fail("contenu du presse-papiers trop volumineux");
            data.append(buffer.data(), static_cast<std::size_t>(n));
        }
    }

    // The current selection's types and generation; fails when it is empty.
    Result<std::pair<std::vector<std::string>, std::uint64_t>> current_types() {
        std::lock_guard lock(mutex);
        if (finished) return fail("le compositeur a fermé le presse-papiers");
        if (!selection) return fail("le presse-papiers est vide");
        return std::pair{selection->types, changes};
    }
};

namespace {

// ext-data-control-v1 is wlr-data-control (version 2) under new names: the
// same requests and events, with the same arguments in the same order. Only
// the name of the bound global travels on the wire, so the wlr code drives
// it once bound under the ext name.
const wl_interface* ext_manager_interface() {
    static const wl_interface renamed = [] {
        wl_interface copy = zwlr_data_control_manager_v1_interface;
        copy.name = "ext_data_control_manager_v1";
        copy.version = 1;
        return copy;
    }();
    return &renamed;
}

}  // namespace

Result<std::unique_ptr<DataControlClipboard>> DataControlClipboard::create(
    DataControlProtocol protocol) {
    auto connection = wl::Connection::open();
    if (!connection) return tl::unexpected(connection.error());
    auto impl = std::make_unique<Impl>(std::move(*connection));
    if (!impl->wake) return fail("eventfd : " + errno_text());
    impl->seat.reset(
        static_cast<wl_seat*>(impl->connection.bind("wl_seat", &wl_seat_interface, 1)));
    impl->manager.reset(static_cast<zwlr_data_control_manager_v1*>(
        protocol == DataControlProtocol::Ext
            ? impl->connection.bind("ext_data_control_manager_v1", ext_manager_interface(), 1)
            : impl->connection.bind("zwlr_data_control_manager_v1",
                                    &zwlr_data_control_manager_v1_interface, 1)));
    if (!impl->seat) return fail("aucun siège Wayland");
    if (!impl->manager) return fail("le compositeur n'offre pas l'accès au presse-papiers");
    impl->device.reset(
        zwlr_data_control_manager_v1_get_data_device(impl->manager.get(), impl->seat.get()));
    zwlr_data_control_device_v1_add_listener(impl->device.get(), &Impl::kDeviceListener,
                                             impl.get());
    // The current selection arrives before the thread starts.
    if (wl_display_roundtrip(impl->connection.display()) < 0)
        return fail("le compositeur a refusé l'accès au presse-papiers");
    impl->server = std::thread([raw = impl.get()] { raw->serve_pastes(); });
    impl->thread = std::thread([raw = impl.get()] { raw->run(); });
    return std::unique_ptr<DataControlClipboard>(new DataControlClipboard(std::move(impl)));
}

DataControlClipboard::DataControlClipboard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DataControlClipboard::~DataControlClipboard() = default;

Result<std::string> DataControlClipboard::read_text() {
    std::lock_guard serial(impl_->read_mutex);
    auto types = impl_->current_types();
    if (!types) return tl::unexpected(types.error());
    const auto& [offered, generation] = *types;
    for (const char* type : kTextTypes) {
        if (std::find(offered.begin(), offered.end(), type) == offered.end()) continue;
        auto data = impl_->read(generation, type, Clock::now() + kReadTimeout, kClipboardTextLimit);
        if (!data) return data;
        if (const auto nul = data->find('\0'); nul != std::string::npos) data->resize(nul);
        return std::string_view(type) == "STRING" ? latin1_to_utf8(*data) : sanitize_utf8(*data);
    }
    return fail("le presse-papiers ne contient pas de texte");
}

Result<void> DataControlClipboard::write_text(std::string_view text) {
    std::vector<ClipboardItem> items;
    for (const char* type : kWrittenTextTypes) items.push_back({type, std::string(text)});
    items.push_back(
        {std::string(kPasswordManagerHintType), std::string(kPasswordManagerHintValue)});
    return impl_->offer(std::move(items), true);
}

Result<ClipboardSnapshot> DataControlClipboard::snapshot() {
    std::lock_guard serial(impl_->read_mutex);
    ClipboardSnapshot snapshot;
    auto types = impl_->current_types();
    if (!types) {
        // An empty clipboard is a snapshot with no items.
        std::lock_guard lock(impl_->mutex);
        if (!impl_->selection && !impl_->finished) return snapshot;
        return tl::unexpected(types.error());
    }
    const auto& [offered, generation] = *types;
    const auto deadline = Clock::now() + kSnapshotTimeout;
    std::size_t total = 0;
    for (const auto& type : offered) {
        auto form = impl_->read(generation, type, deadline, kClipboardSnapshotLimit - total);
        if (!form) {
            snapshot.skipped.push_back(type);
            std::cerr << "quillet: clipboard form " << type << " not kept: " << form.error().message
                      << std::endl;
            continue;
        }
        total += form->size();
        snapshot.items.push_back({type, std::move(*form)});
    }
    return snapshot;
}

Result<void> DataControlClipboard::restore(const ClipboardSnapshot& snapshot) {
    return impl_->offer(snapshot.items, false);
}

std::uint64_t DataControlClipboard::change_count() {
    std::lock_guard lock(impl_->mutex);
    return impl_->changes;
}

std::uint64_t DataControlClipboard::wait_for_change(std::uint64_t seen, SteadyTime deadline) {
    std::unique_lock lock(impl_->mutex);
    impl_->changed.wait_until(lock, deadline,
                              [&] { return impl_->changes != seen || impl_->finished; });
    return impl_->changes;
}

bool DataControlClipboard::holds_own_write() {
    std::lock_guard lock(impl_->mutex);
    return impl_->current != nullptr;
}

// The compositor does not say who asks our source to send: any fetch counts.
PasteFetch DataControlClipboard::wait_until_fetched(const std::optional<std::string>&,
                                                    SteadyTime deadline) {
    std::unique_lock lock(impl_->mutex);
    Impl::Source* source = impl_->current;
    if (source == nullptr || !source->text_write) return PasteFetch::Pending;
    impl_->changed.wait_until(lock, deadline, [&] {
        return impl_->current != source || source->fetched || impl_->finished;
    });
    return impl_->current == source && source->fetched ? PasteFetch::Unrecognised
                                                       : PasteFetch::Pending;
}

}  // namespace quillet
