#include "shell/webview2/main_window.hpp"

#include <algorithm>
#include <memory>
#include <type_traits>

#include "platform/windows/wide.hpp"
#include "shell/webview2/window_fit.hpp"

namespace quillet::webview2 {

namespace {

constexpr wchar_t kClassName[] = L"quillet.webview2";
constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;

struct BrushDeleter {
    void operator()(HBRUSH brush) const { DeleteObject(brush); }
};

struct WindowState {
    WindowEvents* events;
    WindowConfig config;
    std::unique_ptr<std::remove_pointer_t<HBRUSH>, BrushDeleter> background;
};

WindowState* state_of(HWND window) {
    return reinterpret_cast<WindowState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

// The outer size of a client area of `width` × `height` at 100 %, at `dpi`.
SIZE outer_size(int width, int height, UINT dpi) {
    RECT rect{0, 0, MulDiv(width, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI),
              MulDiv(height, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI)};
    AdjustWindowRectExForDpi(&rect, kStyle, FALSE, 0, dpi);
    return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        return DefWindowProcW(window, message, wparam, lparam);
    }
    WindowState* state = state_of(window);
    if (state == nullptr) return DefWindowProcW(window, message, wparam, lparam);
    switch (message) {
        case WM_GETMINMAXINFO: {
            const SIZE least = outer_size(state->config.min_width, state->config.min_height,
                                          GetDpiForWindow(window));
            auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
            // Never a minimum the screen cannot hold (a large scale on a small screen).
            MONITORINFO monitor{};
            monitor.cbSize = sizeof(monitor);
            LONG width = least.cx;
            LONG height = least.cy;
            if (GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor)) {
                width = std::min(width, monitor.rcWork.right - monitor.rcWork.left);
                height = std::min(height, monitor.rcWork.bottom - monitor.rcWork.top);
            }
            info->ptMinTrackSize = POINT{width, height};
            return 0;
        }
        case WM_DPICHANGED: {
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            SetWindowPos(window, nullptr, suggested->left, suggested->top,
                         suggested->right - suggested->left, suggested->bottom - suggested->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_SIZE: {
            RECT client{};
            GetClientRect(window, &client);
            state->events->on_client_resized(client, wparam == SIZE_MINIMIZED);
            return 0;
        }
        case WM_ERASEBKGND: {
            // The theme's colour, not white, until the view covers the window.
            RECT client{};
            GetClientRect(window, &client);
            FillRect(reinterpret_cast<HDC>(wparam), &client, state->background.get());
            return 1;
        }
        case WM_MOVE:
        case WM_MOVING:
            state->events->on_moved();
            break;
        case WM_SETFOCUS:
            state->events->on_focus();
            return 0;
        case kRunQueuedMessage:
            state->events->on_queued_jobs();
            return 0;
        case kQuitMessage:
            DestroyWindow(window);
            return 0;
        case WM_DESTROY: {
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            const std::unique_ptr<WindowState> owned(state);  // see create_main_window
            owned->events->on_destroyed();
            PostQuitMessage(0);
            return 0;
        }
        default:
            break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

Result<HWND> create_main_window(const WindowConfig& config, const std::wstring& title,
                                COLORREF background, WindowEvents* events) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = window_proc;
    window_class.hInstance = instance;
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.hbrBackground = nullptr;  // WM_ERASEBKGND paints the theme's colour
    window_class.lpszClassName = kClassName;
    window_class.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
    window_class.hIconSm = window_class.hIcon;
    if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        return fail(win::system_error("impossible de créer la fenêtre"));
    }
    // The primary monitor, where a new window shows, at its own scale.
    const HMONITOR monitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    const SIZE size = outer_size(config.width, config.height, GetDpiForSystem());
    Box placed{CW_USEDEFAULT, CW_USEDEFAULT, size.cx, size.cy};
    if (GetMonitorInfoW(monitor, &info)) {
        const RECT& work = info.rcWork;
        placed = fit_in_work_area(
            size.cx, size.cy,
            Box{work.left, work.top, work.right - work.left, work.bottom - work.top});
    }
    // The window owns its state from WM_NCCREATE to WM_DESTROY.
    auto state = std::make_unique<WindowState>(WindowState{events, config, nullptr});
    state->background.reset(CreateSolidBrush(background));
    if (!state->background) return fail(win::system_error("impossible de créer la fenêtre"));
    HWND window =
        CreateWindowExW(0, kClassName, title.c_str(), kStyle, placed.left, placed.top, placed.width,
                        placed.height, nullptr, nullptr, instance, state.get());
    if (window == nullptr) return fail(win::system_error("impossible de créer la fenêtre"));
    state.release();
    return window;
}

}  // namespace quillet::webview2
