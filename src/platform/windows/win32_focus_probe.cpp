#include <windows.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "capture/focus.hpp"
#include "platform/windows/foreground_reach.hpp"
#include "platform/windows/win32_platform.hpp"

namespace quillet {

namespace {

constexpr UINT kPingTimeoutMs = 2000;

// GetForegroundWindow's handle is the window's identity. A ping sends the
// foreground window WM_NULL from a thread of its own and is answered once
// that window's thread is back in its message loop. The key barrier is the
// foreground window's integrity level and class (foreground_reach).
class Win32FocusProbe final : public FocusProbe {
public:
    ~Win32FocusProbe() override {
        if (pinger_.joinable()) pinger_.join();
    }

    std::optional<std::string> focused_window() override {
        HWND window = GetForegroundWindow();
        if (window == nullptr) return std::nullopt;
        char text[32];
        std::snprintf(text, sizeof text, "%llx",
                      static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(window)));
        return std::string(text);
    }

    bool ping() override {
        HWND window = GetForegroundWindow();
        if (window == nullptr) return false;
        if (pinger_.joinable()) pinger_.join();
        pending_ = true;
        pinger_ = std::thread([this, window] {
            DWORD_PTR result = 0;
            SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, kPingTimeoutMs, &result);
            pending_ = false;
        });
        return true;
    }

    bool ping_pending() override { return pending_; }

    KeyBarrier key_barrier() override {
        const auto facts = foreground_facts();
        return facts ? key_barrier_of(*facts) : KeyBarrier::None;
    }

private:
    std::thread pinger_;
    std::atomic<bool> pending_{false};
};

}  // namespace

std::unique_ptr<FocusProbe> make_win32_focus_probe() { return std::make_unique<Win32FocusProbe>(); }

}  // namespace quillet
