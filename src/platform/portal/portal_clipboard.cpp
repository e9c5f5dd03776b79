#include "platform/portal/portal_clipboard.hpp"

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <poll.h>
#include <unistd.h>

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string_view>

#include "capture/text.hpp"

namespace quillet {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kReadTimeout{1000};
constexpr std::chrono::milliseconds kSnapshotTimeout{1500};
constexpr std::chrono::milliseconds kServeTimeout{1000};
// Transfers waiting for the serving thread beyond this are refused at once.
constexpr std::size_t kMaxQueuedTransfers = 16;

constexpr std::array<const char*, 3> kTextTypes{"text/plain;charset=utf-8", "UTF8_STRING",
                                                "text/plain"};

bool is_text_type(std::string_view type) {
    return std::find(kTextTypes.begin(), kTextTypes.end(), type) != kTextTypes.end();
}

int remaining_ms(SteadyTime deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<std::int64_t>(0, left.count()));
}

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// The file descriptor a method answered with ("(h)").
Result<int> answered_fd(const portal::VariantPtr& reply, GUnixFDList* fds) {
    portal::ObjectPtr<GUnixFDList> owned(fds);
    if (fds == nullptr) return fail("le portail n'a pas donné de tube");
    gint32 index = -1;
    g_variant_get(reply.get(), "(h)", &index);
    const int fd = g_unix_fd_list_get(fds, index, nullptr);
    if (fd < 0) return fail("le portail n'a pas donné de tube");
    return fd;
}

}  // namespace

struct PortalClipboard::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> types;  // the selection's, as last announced
    bool ours = false;               // the session owns the selection
    std::uint64_t changes = 0;
    // What we serve while ours; shared with the transfers under way.
    std::shared_ptr<const std::vector<ClipboardItem>> offered;
    bool offered_text = false;
    bool fetched = false;
    bool own_write_pending = false;  // SetSelection sent, its owner change not seen yet

    // SelectionTransfer requests, served one by one by the serving thread.
    struct Transfer {
        std::string session_path;
        std::uint32_t serial = 0;
        std::string type;
        std::shared_ptr<const std::vector<ClipboardItem>> offered;
        bool text = false;
    };
    std::deque<Transfer> transfers;
    bool closing = false;
};

namespace {

// Ends a transfer without waiting for the portal's reply: the bus thread
// calls this too.
void write_done(portal::Bus& bus, const std::string& session_path, std::uint32_t serial,
                bool written) {
    g_dbus_connection_call(
        bus.connection(), portal::kBusName, portal::kObjectPath, portal::kClipboard,
        "SelectionWriteDone",
        g_variant_new("(oub)", session_path.c_str(), serial, written ? TRUE : FALSE), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr, nullptr);
}

// Writes `data` into the reader's pipe within kServeTimeout, without ever
// blocking in write(): a reader that never drains costs one deadline.
bool feed(int fd, std::string_view data) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
    const auto deadline = Clock::now() + kServeTimeout;
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, remaining_ms(deadline)) <= 0) return false;
        } else {
            return false;  // EPIPE: the reader went away
        }
    }
    return true;
}

// One SelectionTransfer: asks the portal for the reader's pipe, fills it, and
// says how it went.
void serve_transfer(portal::Bus& bus, const PortalClipboard::State::Transfer& transfer,
                    PortalClipboard::State& state) {
    const ClipboardItem* item = nullptr;
    if (transfer.offered) {
        for (const auto& offered : *transfer.offered) {
            if (offered.format == transfer.type) {
                item = &offered;
                break;
            }
        }
    }
    bool written = false;
    if (item != nullptr) {
        GUnixFDList* fds = nullptr;
        auto reply = bus.call(portal::kClipboard, "SelectionWrite",
                              g_variant_new("(ou)", transfer.session_path.c_str(), transfer.serial),
                              std::chrono::seconds(1), &fds);
        if (reply) {
            if (auto fd = answered_fd(*reply, fds)) {
                Fd pipe(*fd);
                written = feed(pipe.fd, item->data);
            }
        }
    }
    write_done(bus, transfer.session_path, transfer.serial, written);
    if (written && transfer.text) {
        std::lock_guard lock(state.mutex);
        state.fetched = true;
        state.changed.notify_all();
    }
}

}  // namespace

PortalClipboard::PortalClipboard(std::shared_ptr<portal::RemoteDesktopSession> remote)
    : session_(std::move(remote)), state_(std::make_shared<State>()) {
    owner_signal_ = session_->bus().subscribe(
        portal::kClipboard, "SelectionOwnerChanged",
        [state = state_, weak = std::weak_ptr(session_)](GVariant* parameters) {
            const char* session_path = nullptr;
            g_variant_get_child(parameters, 0, "&o", &session_path);
            auto session = weak.lock();
            if (!session) return;
            if (auto handle = session->handle(); !handle || *handle != session_path) return;
            GVariant* options = nullptr;
            g_variant_get_child(parameters, 1, "@a{sv}", &options);
            portal::VariantPtr owned(options);
            std::vector<std::string> types;
            if (GVariant* list =
                    g_variant_lookup_value(options, "mime_types", G_VARIANT_TYPE("as"))) {
                portal::VariantPtr list_owned(list);
                GVariantIter iter;
                g_variant_iter_init(&iter, list);
                const char* type = nullptr;
                while (g_variant_iter_next(&iter, "&s", &type)) types.emplace_back(type);
            }
            gboolean is_owner = FALSE;
            g_variant_lookup(options, "session_is_owner", "b", &is_owner);
            std::lock_guard lock(state->mutex);
            state->types = std::move(types);
            state->ours = is_owner != FALSE;
            // Whoever it went to, our last SetSelection has been dealt with.
            state->own_write_pending = false;
            ++state->changes;
            state->changed.notify_all();
        });
    // The bus thread only queues a transfer: writing into a reader's pipe
    // happens on the serving thread, so no reader can hold the bus.
    transfer_signal_ = session_->bus().subscribe(
        portal::kClipboard, "SelectionTransfer",
        [state = state_, weak = std::weak_ptr(session_)](GVariant* parameters) {
            const char* session_path = nullptr;
            const char* type = nullptr;
            std::uint32_t serial = 0;
            g_variant_get(parameters, "(&o&su)", &session_path, &type, &serial);
            auto session = weak.lock();
            if (!session) return;
            if (auto handle = session->handle(); !handle || *handle != session_path) return;
            {
                std::lock_guard lock(state->mutex);
                if (!state->closing && state->transfers.size() < kMaxQueuedTransfers) {
                    state->transfers.push_back({session_path, serial, type, state->offered,
                                                state->offered_text && is_text_type(type)});
                    state->changed.notify_all();
                    return;
                }
            }
            write_done(session->bus(), session_path, serial, false);
        });
    server_ = std::thread([state = state_, weak = std::weak_ptr(session_)] {
        sigset_t pipe_only;
        sigemptyset(&pipe_only);
        sigaddset(&pipe_only, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);
        for (;;) {
            State::Transfer transfer;
            {
                std::unique_lock lock(state->mutex);
                state->changed.wait(lock,
                                    [&] { return state->closing || !state->transfers.empty(); });
                if (state->closing) return;
                transfer = std::move(state->transfers.front());
                state->transfers.pop_front();
            }
            if (auto session = weak.lock()) serve_transfer(session->bus(), transfer, *state);
        }
    });
}

PortalClipboard::~PortalClipboard() {
    session_->bus().unsubscribe(owner_signal_);
    session_->bus().unsubscribe(transfer_signal_);
    {
        std::lock_guard lock(state_->mutex);
        state_->closing = true;
        state_->changed.notify_all();
    }
    server_.join();
}

Result<std::string> PortalClipboard::session_handle() {
    auto handle = session_->handle();
    if (!handle) return handle;
    if (!session_->clipboard_enabled()) {
        return fail("le bureau n'a pas ouvert le presse-papiers à quillet (portail Clipboard)");
    }
    return handle;
}

Result<std::string> PortalClipboard::read_type(const std::string& handle, const std::string& type,
                                               std::size_t limit, SteadyTime deadline) {
    GUnixFDList* fds = nullptr;
    auto reply = session_->bus().call(portal::kClipboard, "SelectionRead",
                                      g_variant_new("(os)", handle.c_str(), type.c_str()),
                                      std::chrono::milliseconds(remaining_ms(deadline) + 1), &fds);
    if (!reply) return fail("lecture du presse-papiers : " + reply.error().message);
    auto fd = answered_fd(*reply, fds);
    if (!fd) return tl::unexpected(fd.error());
    Fd pipe(*fd);
    const int flags = fcntl(pipe.fd, F_GETFL);
    if (flags >= 0) fcntl(pipe.fd, F_SETFL, flags | O_NONBLOCK);
    std::string data;
    std::array<char, 65536> buffer{};
    for (;;) {
        pollfd p{pipe.fd, POLLIN, 0};
        const int ready = poll(&p, 1, remaining_ms(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return fail("le propriétaire du presse-papiers ne répond pas");
        const ssize_t n = ::read(pipe.fd, buffer.data(), buffer.size());
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) return fail("lecture du presse-papiers interrompue");
        if (n == 0) return data;
        if (data.size() + static_cast<std::size_t>(n) > limit) {
            return fail("le contenu du presse-papiers est trop grand");
        }
        data.append(buffer.data(), static_cast<std::size_t>(n));
    }
}

Result<std::string> PortalClipboard::read_text() {
    auto handle = session_handle();
    if (!handle) return tl::unexpected(handle.error());
    std::string type;
    {
        std::lock_guard lock(state_->mutex);
        for (const char* candidate : kTextTypes) {
            if (std::find(state_->types.begin(), state_->types.end(), candidate) !=
                state_->types.end()) {
                type = candidate;
                break;
            }
        }
        if (state_->types.empty()) return fail("le presse-papiers est vide");
    }
    if (type.empty()) return fail("le presse-papiers ne contient pas de texte");
    auto data = read_type(*handle, type, kClipboardTextLimit, Clock::now() + kReadTimeout);
    if (!data) return data;
    return sanitize_utf8(cut_at_nul(*data));
}

Result<void> PortalClipboard::offer(std::vector<ClipboardItem> items, bool text_write) {
    auto handle = session_handle();
    if (!handle) return tl::unexpected(handle.error());
    GVariantBuilder types;
    g_variant_builder_init(&types, G_VARIANT_TYPE("as"));
    for (const auto& item : items) g_variant_builder_add(&types, "s", item.format.c_str());
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "mime_types", g_variant_builder_end(&types));
    {
        std::lock_guard lock(state_->mutex);
        state_->offered = std::make_shared<const std::vector<ClipboardItem>>(std::move(items));
        state_->offered_text = text_write;
        state_->fetched = false;
        state_->own_write_pending = true;
    }
    auto set = session_->bus().call(
        portal::kClipboard, "SetSelection",
        g_variant_new("(o@a{sv})", handle->c_str(), g_variant_builder_end(&options)));
    if (!set) return fail("écriture du presse-papiers : " + set.error().message);
    return {};
}

Result<void> PortalClipboard::write_text(std::string_view text) {
    std::vector<ClipboardItem> items;
    for (const char* type : kTextTypes) items.push_back({type, std::string(text)});
    items.push_back(
        {std::string(kPasswordManagerHintType), std::string(kPasswordManagerHintValue)});
    return offer(std::move(items), true);
}

Result<ClipboardSnapshot> PortalClipboard::snapshot() {
    auto handle = session_handle();
    if (!handle) return tl::unexpected(handle.error());
    std::vector<std::string> types;
    {
        std::lock_guard lock(state_->mutex);
        types = state_->types;
    }
    ClipboardSnapshot snapshot;
    const auto deadline = Clock::now() + kSnapshotTimeout;
    std::size_t total = 0;
    for (const auto& type : types) {
        auto data = read_type(*handle, type, kClipboardSnapshotLimit - total, deadline);
        if (!data) {
            snapshot.skipped.push_back(type);
            continue;
        }
        total += data->size();
        snapshot.items.push_back({type, std::move(*data)});
    }
    return snapshot;
}

Result<void> PortalClipboard::restore(const ClipboardSnapshot& snapshot) {
    return offer(snapshot.items, false);
}

std::uint64_t PortalClipboard::change_count() {
    std::lock_guard lock(state_->mutex);
    return state_->changes;
}

std::uint64_t PortalClipboard::wait_for_change(std::uint64_t seen, SteadyTime deadline) {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_until(lock, deadline, [&] { return state_->changes != seen; });
    return state_->changes;
}

bool PortalClipboard::holds_own_write() {
    std::lock_guard lock(state_->mutex);
    return state_->ours || state_->own_write_pending;
}

// SelectionTransfer does not say who pastes: any fetch counts.
PasteFetch PortalClipboard::wait_until_fetched(const std::optional<std::string>&,
                                               SteadyTime deadline) {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_until(lock, deadline, [&] {
        return state_->fetched || (!state_->ours && !state_->own_write_pending);
    });
    return state_->fetched ? PasteFetch::Unrecognised : PasteFetch::Pending;
}

}  // namespace quillet
