#include "platform/portal/remote_desktop_session.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>

#include "capture/capture_error.hpp"

namespace quillet::portal {

namespace {

constexpr std::uint32_t kKeyboard = 1;
constexpr std::uint32_t kPersistUntilRevoked = 2;
constexpr auto kCallTimeout = std::chrono::seconds(30);
// The permission dialog waits for the user.
constexpr auto kStartTimeout = std::chrono::minutes(10);

const char* const kWaiting =
    "l'autorisation de contrôle à distance (portail RemoteDesktop) attend votre réponse : "
    "acceptez la demande du bureau";

const char* const kClosed =
    "le bureau a fermé la session de contrôle à distance (portail RemoteDesktop) : relancez "
    "quillet";

std::string read_token(const std::filesystem::path& file) {
    if (file.empty()) return {};
    std::ifstream in(file);
    std::string token;
    std::getline(in, token);
    return token;
}

// The token lets the desktop skip the dialog next time: private to the user
// from its first byte. A file or link left at the temporary name is replaced,
// never written through.
void write_token(const std::filesystem::path& file, const std::string& token) {
    if (file.empty() || token.empty()) return;
    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
    const auto temporary = file.string() + ".new";
    ::unlink(temporary.c_str());
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::string line = token + '\n';
    std::size_t written = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(fd, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0 || written != line.size()) {
        ::unlink(temporary.c_str());
        return;
    }
    std::filesystem::rename(temporary, file, ignored);
}

std::string refusal(const char* step, std::uint32_t code) {
    if (code == 1) {
        return "l'autorisation de contrôle à distance (portail RemoteDesktop) a été refusée : "
               "quillet ne peut pas envoyer Ctrl+C ni Ctrl+V ; relancez quillet pour la "
               "redemander";
    }
    return std::string("le portail RemoteDesktop a échoué (") + step + ")";
}

}  // namespace

RemoteDesktopSession::RemoteDesktopSession(std::shared_ptr<Bus> bus, RemoteDesktopOptions options)
    : bus_(std::move(bus)), options_(std::move(options)), message_(kWaiting) {}

std::shared_ptr<RemoteDesktopSession> RemoteDesktopSession::start(std::shared_ptr<Bus> bus,
                                                                  RemoteDesktopOptions options) {
    auto session = std::make_shared<RemoteDesktopSession>(std::move(bus), std::move(options));
    session->thread_ = std::thread([raw = session.get()] { raw->run(); });
    return session;
}

RemoteDesktopSession::~RemoteDesktopSession() {
    stopping_ = true;
    bus_->cancel_requests();
    if (thread_.joinable()) thread_.join();
    bus_->unsubscribe(closed_signal_);
    std::string handle;
    {
        std::lock_guard lock(mutex_);
        handle = handle_;
    }
    if (!handle.empty()) {
        g_dbus_connection_call_sync(bus_->connection(), kBusName, handle.c_str(),
                                    "org.freedesktop.portal.Session", "Close", nullptr, nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    }
}

void RemoteDesktopSession::settle(State state, std::string message) {
    std::lock_guard lock(mutex_);
    state_ = state;
    message_ = std::move(message);
}

RemoteDesktopSession::State RemoteDesktopSession::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

Result<std::string> RemoteDesktopSession::handle() const {
    std::lock_guard lock(mutex_);
    if (state_ == State::Ready) return handle_;
    if (state_ == State::Starting) return fail(message_, CaptureErrorCode::PermissionPending);
    if (state_ == State::Refused || closed_)
        return fail(message_, CaptureErrorCode::PermissionRefused);
    return fail(message_);
}

bool RemoteDesktopSession::clipboard_enabled() const {
    std::lock_guard lock(mutex_);
    return state_ == State::Ready && clipboard_enabled_;
}

void RemoteDesktopSession::wait_settled(std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (state() == State::Starting && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void RemoteDesktopSession::run() {
    const std::uint32_t version = bus_->version(kRemoteDesktop);
    GVariantBuilder options;

    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    const std::string session_token = bus_->token();
    g_variant_builder_add(&options, "{sv}", "session_handle_token",
                          g_variant_new_string(session_token.c_str()));
    auto created = bus_->request(
        kRemoteDesktop, "CreateSession", &options,
        [](GVariant* o) { return g_variant_new("(@a{sv})", o); }, kCallTimeout);
    if (!created)
        return settle(State::Failed,
                      "le portail RemoteDesktop ne répond pas : " + created.error().message);
    if (created->code != 0) return settle(State::Failed, refusal("CreateSession", created->code));
    const std::string handle = session_handle(*created);
    if (handle.empty()) return settle(State::Failed, refusal("CreateSession", 2));
    {
        std::lock_guard lock(mutex_);
        handle_ = handle;
    }
    closed_signal_ = bus_->subscribe(
        "org.freedesktop.portal.Session", "Closed",
        [this](GVariant*) {
            std::lock_guard lock(mutex_);
            closed_ = true;
            // GNOME closes a refused session just after answering: the
            // refusal (or an earlier failure) says more than the closing.
            if (state_ == State::Starting || state_ == State::Ready) {
                state_ = State::Failed;
                message_ = kClosed;
            }
        },
        handle.c_str());

    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(kKeyboard));
    if (version >= 2) {
        g_variant_builder_add(&options, "{sv}", "persist_mode",
                              g_variant_new_uint32(kPersistUntilRevoked));
        if (const auto token = read_token(options_.token_file); !token.empty()) {
            g_variant_builder_add(&options, "{sv}", "restore_token",
                                  g_variant_new_string(token.c_str()));
        }
    }
    auto selected = bus_->request(
        kRemoteDesktop, "SelectDevices", &options,
        [&](GVariant* o) { return g_variant_new("(o@a{sv})", handle.c_str(), o); }, kCallTimeout);
    if (!selected || selected->code != 0) {
        return settle(State::Failed, refusal("SelectDevices", selected ? selected->code : 2));
    }

    if (options_.clipboard) {
        // Only before Start; the answer comes with Start's results.
        auto requested =
            bus_->call(kClipboard, "RequestClipboard",
                       g_variant_new("(o@a{sv})", handle.c_str(),
                                     g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)));
        if (!requested) options_.clipboard = false;
    }

    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    auto started = bus_->request(
        kRemoteDesktop, "Start", &options,
        [&](GVariant* o) { return g_variant_new("(os@a{sv})", handle.c_str(), "", o); },
        kStartTimeout);
    if (stopping_) return;
    if (!started) {
        return settle(State::Failed,
                      "le portail RemoteDesktop n'a pas répondu : " + started.error().message);
    }
    if (started->code != 0) {
        return settle(started->code == 1 ? State::Refused : State::Failed,
                      refusal("Start", started->code));
    }
    auto devices = started->get("devices");
    if (!devices || !g_variant_is_of_type(devices.get(), G_VARIANT_TYPE_UINT32) ||
        (g_variant_get_uint32(devices.get()) & kKeyboard) == 0) {
        return settle(State::Refused,
                      "le bureau n'a pas accordé le clavier (portail RemoteDesktop) : quillet ne "
                      "peut pas envoyer Ctrl+C ni Ctrl+V");
    }
    if (auto token = started->get("restore_token");
        token && version >= 2 && g_variant_is_of_type(token.get(), G_VARIANT_TYPE_STRING)) {
        write_token(options_.token_file, g_variant_get_string(token.get(), nullptr));
    }
    auto clipboard = started->get("clipboard_enabled");
    std::lock_guard lock(mutex_);
    if (closed_) return;  // granted, but already closed: stays Failed
    clipboard_enabled_ = options_.clipboard && clipboard &&
                         g_variant_is_of_type(clipboard.get(), G_VARIANT_TYPE_BOOLEAN) &&
                         g_variant_get_boolean(clipboard.get()) != FALSE;
    state_ = State::Ready;
    message_.clear();
}

}  // namespace quillet::portal
