#pragma once

#include <unistd.h>
#include <wayland-client.h>

#include <memory>
#include <utility>

namespace quillet::wl {

// Owning handles: every Wayland object and descriptor is given back by its
// owner's destructor, never by hand in the flow of code.
struct DisplayDisconnect {
    void operator()(wl_display* display) const noexcept { wl_display_disconnect(display); }
};
using DisplayPtr = std::unique_ptr<wl_display, DisplayDisconnect>;

// A proxy released with its interface's own destructor request (`destroy`,
// `release`) or plain wl_proxy_destroy.
template <class T, void (*Destroy)(T*)>
struct ProxyDestroy {
    void operator()(T* proxy) const noexcept { Destroy(proxy); }
};
template <class T, void (*Destroy)(T*)>
using ProxyPtr = std::unique_ptr<T, ProxyDestroy<T, Destroy>>;

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

}  // namespace quillet::wl
