#include "platform/windows/message_window.hpp"

#include <algorithm>
#include <mutex>

#include "platform/windows/wide.hpp"

namespace quillet::win {

namespace {

// A bound on each wait, so that a condition nobody signals is still seen.
constexpr std::chrono::milliseconds kLookAgain{10};

}  // namespace

Result<std::unique_ptr<MessageWindow>> MessageWindow::create(Handler handler,
                                                             const wchar_t* title) {
    static std::once_flag registered;
    static ATOM atom = 0;
    std::call_once(registered, [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = &MessageWindow::procedure;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = kMessageWindowClass;
        atom = RegisterClassExW(&wc);
    });
    if (atom == 0) return fail(system_error("RegisterClassExW"));
    auto window = std::make_unique<MessageWindow>(Key{}, std::move(handler));
    // The window points at its object from WM_NCCREATE until either goes:
    // the destructor unhooks it first, and a window destroyed by anyone else
    // unhooks itself at WM_NCDESTROY.
    HWND hwnd = CreateWindowExW(0, kMessageWindowClass, title, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                GetModuleHandleW(nullptr), window.get());
    if (hwnd == nullptr) return fail(system_error("CreateWindowExW"));
    window->window_.reset(hwnd);
    return window;
}

MessageWindow::~MessageWindow() {
    if (window_) SetWindowLongPtrW(window_.get(), GWLP_USERDATA, 0);
}

LRESULT CALLBACK MessageWindow::procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<MessageWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
    if (message == WM_NCDESTROY) {
        // Destroyed behind the object's back: it no longer owns a handle.
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        if (self->window_.get() == hwnd) (void)self->window_.release();
        return DefWindowProcW(hwnd, message, wparam, lparam);
    }
    if (self->handler_) {
        if (auto answer = self->handler_(message, wparam, lparam)) return *answer;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

bool wait_answering_sent_messages(std::chrono::steady_clock::time_point deadline,
                                  const std::function<bool()>& done, DWORD wake) {
    for (;;) {
        // Dispatches every message sent to this thread; posted ones stay queued.
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        if (done()) return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        const auto left =
            std::min(std::chrono::ceil<std::chrono::milliseconds>(deadline - now), kLookAgain);
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left.count()),
                                  QS_SENDMESSAGE | wake);
    }
}

}  // namespace quillet::win
