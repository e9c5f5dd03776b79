#pragma once

#include <WebView2.h>

namespace quillet {
struct AppConfig;
}

namespace quillet::webview2 {

// The page's rules, set once on a new view: developer tools, the default
// context menu, the status bar, zoom and the browser's own accelerator keys
// off (editing keys such as copy, cut, paste and select-all still work in
// fields); navigation of the view or of any frame to another address
// cancelled; new windows refused; every permission request denied.
// `config` must outlive the view. Main thread.
HRESULT apply_page_policies(ICoreWebView2* view, const AppConfig& config);

}  // namespace quillet::webview2
