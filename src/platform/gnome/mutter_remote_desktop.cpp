#include "platform/gnome/mutter_remote_desktop.hpp"

#include <algorithm>

namespace quillet::gnome {

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kMutterPath = "/org/gnome/Mutter/RemoteDesktop";

}  // namespace

MutterRemoteDesktop::Use::Use(Use&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), path_(std::move(other.path_)) {}

MutterRemoteDesktop::Use::~Use() {
    if (owner_ != nullptr) owner_->release();
}

MutterRemoteDesktop::MutterRemoteDesktop(std::shared_ptr<portal::Bus> bus, Options options)
    : bus_(std::move(bus)), options_(options) {
    closer_ = std::thread([this] { closer(); });
}

MutterRemoteDesktop::~MutterRemoteDesktop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
    }
    closer_.join();
    close();
}

void MutterRemoteDesktop::set_listener(MutterSessionListener* listener) {
    std::lock_guard lock(mutex_);
    listener_ = listener;
}

std::chrono::microseconds MutterRemoteDesktop::last_open_duration() const {
    std::lock_guard lock(mutex_);
    return last_open_;
}

bool MutterRemoteDesktop::is_open() const {
    std::lock_guard lock(mutex_);
    return !path_.empty();
}

Result<MutterRemoteDesktop::Use> MutterRemoteDesktop::use() {
    std::lock_guard opening(open_mutex_);
    {
        std::lock_guard lock(mutex_);
        if (!path_.empty()) {
            ++uses_;
            return Use(this, path_);
        }
    }
    auto path = open();
    if (!path) return tl::unexpected(path.error());
    std::lock_guard lock(mutex_);
    ++uses_;
    return Use(this, *path);
}

void MutterRemoteDesktop::release() {
    std::lock_guard lock(mutex_);
    if (uses_ > 0) --uses_;
    last_release_ = Clock::now();
    changed_.notify_all();
}

Result<portal::VariantPtr> MutterRemoteDesktop::call(const std::string& session, const char* method,
                                                     GVariant* parameters,
                                                     std::chrono::milliseconds timeout,
                                                     GUnixFDList** out_fds) {
    return bus_->call_service(kMutterBusName, session.c_str(), kMutterSessionInterface, method,
                              parameters, timeout, out_fds);
}

// Called with open_mutex_ held.
Result<std::string> MutterRemoteDesktop::open() {
    const auto started = Clock::now();
    auto created =
        bus_->call_service(kMutterBusName, kMutterPath, kMutterBusName, "CreateSession", nullptr);
    if (!created) {
        return fail("l'interface RemoteDesktop de Mutter refuse d'ouvrir une session (" +
                    created.error().message + ")");
    }
    const char* created_path = nullptr;
    if (!g_variant_is_of_type(created->get(), G_VARIANT_TYPE("(o)")))
        return fail("l'interface RemoteDesktop de Mutter a changé : session sans chemin");
    g_variant_get(created->get(), "(&o)", &created_path);
    const std::string path = created_path;

    // Listening before Start and EnableClipboard: the clipboard's owner is
    // announced during EnableClipboard.
    std::vector<unsigned> signals;
    signals.push_back(bus_->subscribe(
        kMutterSessionInterface, "SelectionOwnerChanged",
        [this](GVariant* parameters) {
            GVariant* options = nullptr;
            g_variant_get(parameters, "(@a{sv})", &options);
            portal::VariantPtr owned(options);
            std::lock_guard lock(mutex_);
            if (listener_ != nullptr) listener_->owner_changed(options);
        },
        path.c_str(), kMutterBusName));
    signals.push_back(bus_->subscribe(
        kMutterSessionInterface, "SelectionTransfer",
        [this, path](GVariant* parameters) {
            const char* type = nullptr;
            std::uint32_t serial = 0;
            g_variant_get(parameters, "(&su)", &type, &serial);
            std::lock_guard lock(mutex_);
            if (listener_ != nullptr) listener_->transfer_requested(path, type, serial);
        },
        path.c_str(), kMutterBusName));
    signals.push_back(bus_->subscribe(
        kMutterSessionInterface, "Closed",
        [this, path](GVariant*) {
            std::lock_guard lock(mutex_);
            if (path_ != path) return;
            path_.clear();
            if (listener_ != nullptr) listener_->session_ended();
        },
        path.c_str(), kMutterBusName));

    auto fail_open = [&](const std::string& message) -> Result<std::string> {
        for (unsigned id : signals) bus_->unsubscribe(id);
        (void)call(path, "Stop", nullptr, std::chrono::seconds(1));
        return fail(message);
    };
    {
        std::lock_guard lock(mutex_);
        path_ = path;
        signals_ = signals;
    }
    if (auto started_session = call(path, "Start", nullptr); !started_session) {
        std::lock_guard lock(mutex_);
        path_.clear();
        signals_.clear();
        return fail_open("l'interface RemoteDesktop de Mutter refuse de démarrer la session (" +
                         started_session.error().message + ")");
    }
    if (auto enabled = call(
            path, "EnableClipboard",
            g_variant_new("(@a{sv})", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)));
        !enabled) {
        std::lock_guard lock(mutex_);
        path_.clear();
        signals_.clear();
        return fail_open("l'interface RemoteDesktop de Mutter refuse le presse-papiers (" +
                         enabled.error().message + ")");
    }
    std::lock_guard lock(mutex_);
    last_open_ = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started);
    if (path_ != path) return fail("Mutter a fermé la session de contrôle à distance");
    return path;
}

void MutterRemoteDesktop::close() {
    std::lock_guard opening(open_mutex_);
    std::string path;
    std::vector<unsigned> signals;
    MutterSessionListener* listener = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (uses_ > 0) return;
        path = std::exchange(path_, {});
        signals = std::exchange(signals_, {});
        listener = listener_;
    }
    for (unsigned id : signals) bus_->unsubscribe(id);
    if (path.empty()) return;
    (void)call(path, "Stop", nullptr, std::chrono::seconds(1));
    if (listener != nullptr) listener->session_ended();
}

void MutterRemoteDesktop::closer() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (path_.empty() || uses_ > 0) {
            changed_.wait(lock);
            continue;
        }
        const auto due = last_release_ + options_.idle_close;
        if (Clock::now() < due) {
            changed_.wait_until(lock, due);
            continue;
        }
        lock.unlock();
        close();
        lock.lock();
    }
}

}  // namespace quillet::gnome
