#include "platform/wayland/sway_ipc.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/json_depth.hpp"
#include "platform/wayland/wl_handles.hpp"

namespace quillet::sway {

namespace {

constexpr std::string_view kMagic = "i3-ipc";
constexpr std::size_t kHeaderSize = 14;  // magic, length, type
// The whole call, connection to last byte: a sway that trickles its answer
// must not hold the caller (the capture waits on the focus query).
constexpr auto kCallTimeout = std::chrono::milliseconds(2000);
constexpr std::size_t kAnswerLimit = 16u << 20;

using Clock = std::chrono::steady_clock;

// Waits for `events` on `fd` until `deadline`; false once it has passed.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, events, 0};
        const int ready = poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        return ready > 0;
    }
}

Result<void> write_all(int fd, std::string_view bytes, Clock::time_point deadline) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_ready(fd, POLLOUT, deadline)) return fail("sway ne répond pas");
            continue;
        }
        if (n <= 0) return fail(std::string("IPC de sway : ") + std::strerror(errno));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Result<std::string> read_exactly(int fd, std::size_t size, Clock::time_point deadline) {
    std::string out(size, '\0');
    std::size_t done = 0;
    while (done < size) {
        if (!wait_ready(fd, POLLIN, deadline)) return fail("sway ne répond pas");
        const ssize_t n = ::read(fd, out.data() + done, size - done);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) return fail("sway a fermé la connexion");
        done += static_cast<std::size_t>(n);
    }
    return out;
}

}  // namespace

std::string socket_path() {
    const char* path = std::getenv("SWAYSOCK");
    return path != nullptr ? path : "";
}

Result<Json> call(const std::string& socket, Message type, std::string_view payload) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socket.empty() || socket.size() >= sizeof address.sun_path)
        return fail("pas de socket IPC de sway");
    std::memcpy(address.sun_path, socket.data(), socket.size());
    const auto deadline = Clock::now() + kCallTimeout;
    wl::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return fail(std::string("IPC de sway : ") + std::strerror(errno));
    // A full backlog answers EAGAIN at once: sway is not taking calls.
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return fail(std::string("IPC de sway : ") + std::strerror(errno));

    std::string request(kMagic);
    const auto length = static_cast<std::uint32_t>(payload.size());
    const auto code = static_cast<std::uint32_t>(type);
    request.append(reinterpret_cast<const char*>(&length), sizeof length);
    request.append(reinterpret_cast<const char*>(&code), sizeof code);
    request.append(payload);
    if (auto sent = write_all(fd.get(), request, deadline); !sent)
        return tl::unexpected(sent.error());

    auto header = read_exactly(fd.get(), kHeaderSize, deadline);
    if (!header) return tl::unexpected(header.error());
    if (header->compare(0, kMagic.size(), kMagic) != 0) return fail("réponse de sway illisible");
    std::uint32_t answer_length = 0;
    std::memcpy(&answer_length, header->data() + kMagic.size(), sizeof answer_length);
    if (answer_length > kAnswerLimit) return fail("réponse de sway trop longue");
    auto body = read_exactly(fd.get(), answer_length, deadline);
    if (!body) return tl::unexpected(body.error());
    // sway's tree is a few levels deep; a deeper answer is no tree of sway's.
    auto parsed = parse_json_depth_limited<Json>(*body);
    if (parsed.too_deep || parsed.value.is_discarded()) return fail("réponse de sway illisible");
    return std::move(parsed.value);
}

Result<void> run_command(const std::string& socket, std::string_view command) {
    auto answer = call(socket, Message::RunCommand, command);
    if (!answer) return tl::unexpected(answer.error());
    if (!answer->is_array()) return fail("réponse de sway illisible");
    for (const auto& outcome : *answer) {
        if (!outcome.value("success", false))
            return fail("sway a refusé « " + std::string(command) +
                        " » : " + outcome.value("error", std::string("sans raison")));
    }
    return {};
}

}  // namespace quillet::sway
