#pragma once

#include <WebView2.h>

namespace quillet {
struct AppConfig;
class AssetTable;
}  // namespace quillet

namespace quillet::webview2 {

// Answers one request for the page's origin from the asset table: the same
// path fallback, content types and Content-Security-Policy as the GTK shell's
// scheme handler. Any other address, or a path with no page, gets a 404.
// Main thread.
void serve_page_request(ICoreWebView2Environment* environment,
                        ICoreWebView2WebResourceRequestedEventArgs* args, const AppConfig& config,
                        const AssetTable& assets);

}  // namespace quillet::webview2
