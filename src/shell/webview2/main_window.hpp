#pragma once

#include <windows.h>

#include <string>

#include "app/config.hpp"
#include "core/result.hpp"

namespace quillet::webview2 {

// What the top-level window tells its owner. Main thread.
class WindowEvents {
public:
    // `minimized`: the window went to the task bar (the view is hidden then).
    virtual void on_client_resized(RECT client, bool minimized) = 0;
    virtual void on_moved() = 0;
    virtual void on_focus() = 0;
    virtual void on_queued_jobs() = 0;
    virtual void on_destroyed() = 0;

protected:
    ~WindowEvents() = default;
};

// The message that makes the window run the jobs queued for the main thread.
inline constexpr UINT kRunQueuedMessage = WM_APP + 1;
// The message that ends the loop (quit() from any thread).
inline constexpr UINT kQuitMessage = WM_APP + 2;

// Creates the hidden top-level window: its client area is `window.width` ×
// `window.height` at 100 % scaling, scaled to the monitor's DPI (the
// manifest declares per-monitor v2 awareness), never smaller than the
// minimum, centred in the primary monitor's work area and never larger than
// it; painted with `background` until the view covers it; the executable's
// icon (resource 1). `events` must outlive it.
Result<HWND> create_main_window(const WindowConfig& window, const std::wstring& title,
                                COLORREF background, WindowEvents* events);

}  // namespace quillet::webview2
