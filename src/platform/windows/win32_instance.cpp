#include "platform/windows/win32_instance.hpp"

#include <windows.h>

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

std::wstring window_title(const std::wstring& name) { return name + L" instance"; }

HWND find_first(const std::wstring& name) {
    return FindWindowExW(HWND_MESSAGE, nullptr, win::kMessageWindowClass,
                         window_title(name).c_str());
}

bool send_request(HWND window, ULONG_PTR request) {
    // The running copy may bring its window forward: we were just started by
    // the user, so we may hand it that right.
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != 0) AllowSetForegroundWindow(owner);
    COPYDATASTRUCT data{};
    data.dwData = request;
    DWORD_PTR answer = 0;
    return SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                               SMTO_ABORTIFHUNG | SMTO_BLOCK, kSendTimeoutMs, &answer) != 0 &&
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

    void set_handler(InstanceHandler handler) override { handler_ = std::move(handler); }

private:
    std::optional<LRESULT> on_message(UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == WM_COPYDATA) {
            const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
            if (data == nullptr || (data->dwData != kPresent && data->dwData != kTrigger)) {
                return FALSE;
            }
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
};

}  // namespace

Result<std::unique_ptr<SessionInstance>> claim_win32_instance(const std::wstring& name) {
    win::UniqueHandle mutex(CreateMutexW(nullptr, FALSE, (L"Local\\" + name).c_str()));
    const DWORD error = GetLastError();
    if (!mutex) return fail(win::system_error("CreateMutexW", error));
    if (error == ERROR_ALREADY_EXISTS) {
        // The first copy makes its window right after the mutex: give it a
        // moment when it has only just started.
        for (int attempt = 0; attempt < 40; ++attempt) {
            if (HWND first = find_first(name); first != nullptr) {
                send_request(first, kPresent);
                break;
            }
            Sleep(50);
        }
        return std::unique_ptr<SessionInstance>();
    }
    auto instance = std::make_unique<Win32Instance>(std::move(mutex));
    if (auto opened = instance->open(name); !opened) return tl::unexpected(opened.error());
    return std::unique_ptr<SessionInstance>(std::move(instance));
}

Result<void> send_win32_trigger(const std::wstring& name) {
    HWND first = find_first(name);
    if (first == nullptr) return fail("quillet n'est pas lancé dans cette session");
    if (!send_request(first, kTrigger)) return fail("quillet ne répond pas");
    return {};
}

}  // namespace quillet
