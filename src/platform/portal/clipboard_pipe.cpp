#include "platform/portal/clipboard_pipe.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace quillet::portal {

namespace {

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<std::int64_t>(0, left.count()));
}

struct Fd {
    int fd;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

}  // namespace

Result<int> answered_fd(const VariantPtr& reply, GUnixFDList* fds) {
    ObjectPtr<GUnixFDList> owned(fds);
    if (fds == nullptr || !g_variant_is_of_type(reply.get(), G_VARIANT_TYPE("(h)")))
        return fail("pas de tube pour le presse-papiers");
    gint32 index = -1;
    g_variant_get(reply.get(), "(h)", &index);
    const int fd = g_unix_fd_list_get(fds, index, nullptr);
    if (fd < 0) return fail("pas de tube pour le presse-papiers");
    return fd;
}

Result<std::string> read_pipe(int raw, std::size_t limit, Clock::time_point deadline) {
    Fd pipe(raw);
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

// A reader that goes away must not end the program: SIGPIPE is held back on
// this thread while writing, and one it raised is taken before letting go.
class SigpipeHeld {
public:
    SigpipeHeld() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
    }
    ~SigpipeHeld() {
        const timespec now{0, 0};
        while (sigtimedwait(&pipe_, nullptr, &now) == SIGPIPE) {
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    SigpipeHeld(const SigpipeHeld&) = delete;
    SigpipeHeld& operator=(const SigpipeHeld&) = delete;

private:
    sigset_t pipe_{};
    sigset_t previous_{};
};

bool write_pipe(int raw, std::string_view data, Clock::time_point deadline) {
    SigpipeHeld held;
    Fd pipe(raw);
    const int flags = fcntl(pipe.fd, F_GETFL);
    if (flags >= 0) fcntl(pipe.fd, F_SETFL, flags | O_NONBLOCK);
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(pipe.fd, data.data() + done, data.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{pipe.fd, POLLOUT, 0};
            if (poll(&p, 1, remaining_ms(deadline)) <= 0) return false;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace quillet::portal
