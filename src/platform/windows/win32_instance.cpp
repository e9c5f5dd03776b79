#include "platform/windows/win32_instance.hpp"

#include <windows.h>

#include <algorithm>
#include <chrono>

#include "platform/windows/handles.hpp"
#include "platform/windows/message_window.hpp"
#include "platform/windows/wide.hpp"

namespace quillet {
namespace {

// WM_COPYDATA's dwData: what the later start asks, with a tag of ours so
// that a stray copy-data message is not taken for a request.
constexpr ULONG_PTR kPresent = 0x51550001;
constexpr ULONG_PTR kTrigger = 0x51550002;
constexpr UINT kHandleRequest = WM_APP + 0x51;
constexpr UINT kSendTimeoutMs = 5000;
// How long a start keeps trying while an earlier copy is on its way out.
constexpr auto kClaimPatience = std::chrono::seconds(10);
constexpr DWORD kClaimRetryPauseMs = 50;

std::wstring window_title(const std::wstring& name) { return name + L" instance"; }

HWND find_first(const std::wstring& name) {
    return FindWindowExW(HWND_MESSAGE, nullptr, win::kMessageWindowClass,
                         window_title(name).c_str());
}

bool send_request(HWND window, ULONG_PTR request, UINT timeout_ms = kSendTimeoutMs) {
    // The running copy may bring its window forward: we were just started by
    // the user, so we may hand it that right.
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != 0) AllowSetForegroundWindow(owner);
    COPYDATASTRUCT data{};
    data.dwData = request;
    DWORD_PTR answer = 0;
    return SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                               SMTO_ABORTIFHUNG | SMTO_BLOCK, timeout_ms, &answer) != 0 &&
           answer == TRUE;
}

class Win32Instance final : public SessionInstance {
public:
    Win32Instance(win::UniqueHandle mutex) : mutex_(std::move(mutex)) {}

    Result<void> open(const std::wstring& name) {
        title_ = window_title(name);
        auto window = win::MessageWindow::create(
            [this](UINT message, WPARAM wparam, LPARAM lparam) -> std::optional<LRESULT> {
                return on_message(message, wparam, lparam);
            },
            title_.c_str());
        if (!window) return tl::unexpected(window.error());
        window_ = std::move(*window);
        return {};
    }

    void set_handler(InstanceHandler handler) override {
        // Cleared once the loop has ended: this copy is on its way out.
        leaving_ = leaving_ || (handler_ && !handler);
        handler_ = std::move(handler);
    }

private:
    std::optional<LRESULT> on_message(UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == WM_COPYDATA) {
            const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
            if (data == nullptr || (data->dwData != kPresent && data->dwData != kTrigger)) {
                return FALSE;
            }
            // A copy that is leaving refuses: the later start waits to take its place.
            if (leaving_) return FALSE;
            // Answered at once; handled from the loop, never inside a wait.
            PostMessageW(window_->hwnd(), kHandleRequest, data->dwData, 0);
            return TRUE;
        }
        if (message == kHandleRequest) {
            if (handler_) {
                handler_(wparam == kTrigger ? InstanceRequest::Trigger : InstanceRequest::Present);
            }
            return 0;
        }
        return std::nullopt;
    }

    win::UniqueHandle mutex_;
    std::wstring title_;
    std::unique_ptr<win::MessageWindow> window_;
    InstanceHandler handler_;
    bool leaving_ = false;
};

}  // namespace

Result<std::unique_ptr<SessionInstance>> claim_win32_instance(const std::wstring& name) {
    using Clock = std::chrono::steady_clock;
    const auto give_up = Clock::now() + kClaimPatience;
    for (;;) {
        win::UniqueHandle mutex(CreateMutexW(nullptr, FALSE, (L"Local\\" + name).c_str()));
        const DWORD error = GetLastError();
        if (!mutex) return fail(win::system_error("CreateMutexW", error));
        if (error != ERROR_ALREADY_EXISTS) {
            auto instance = std::make_unique<Win32Instance>(std::move(mutex));
            if (auto opened = instance->open(name); !opened) return tl::unexpected(opened.error());
            return std::unique_ptr<SessionInstance>(std::move(instance));
        }
        // Our handle would keep the name alive after the other copy is gone.
        mutex.reset();
        // The other copy answers once its window is up, and refuses while it
        // is leaving: then this start waits for it to go.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(give_up - Clock::now()).count();
        const auto timeout = static_cast<UINT>(std::clamp<long long>(left, 1, kSendTimeoutMs));
        if (HWND first = find_first(name);
            first != nullptr && send_request(first, kPresent, timeout)) {
            return std::unique_ptr<SessionInstance>();
        }
        if (Clock::now() >= give_up) {
            return fail("quillet ne répond pas : la copie déjà lancée ne rend pas la main");
        }
        Sleep(kClaimRetryPauseMs);
    }
}

Result<void> send_win32_trigger(const std::wstring& name) {
    HWND first = find_first(name);
    if (first == nullptr) return fail("quillet n'est pas lancé dans cette session");
    if (!send_request(first, kTrigger)) return fail("quillet ne répond pas");
    return {};
}

}  // namespace quillet
