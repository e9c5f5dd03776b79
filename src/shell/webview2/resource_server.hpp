#pragma once

#include <WebView2.h>

#include <string>

namespace quillet {
struct AppConfig;
class AssetTable;
}  // namespace quillet

namespace quillet::webview2 {

// What one request for `uri` is answered with.
struct PageAnswer {
    int status = 500;
    std::wstring reason;
    std::string headers;  // "Name: value" lines joined by CRLF
    std::string body;
};

// From the asset table: the same path fallback, content types and
// Content-Security-Policy as the GTK shell's scheme handler. Any other
// address, or a path with no page, gets a 404; a page that cannot be
// decompressed a 500.
PageAnswer page_answer(const AppConfig& config, const AssetTable& assets, const std::string& uri);

// Answers one request of the view; every request gets an answer, even one
// that cannot be read (400) or whose body cannot be made (500): a request
// left without one would go to the network. Main thread.
void serve_page_request(ICoreWebView2Environment* environment,
                        ICoreWebView2WebResourceRequestedEventArgs* args, const AppConfig& config,
                        const AssetTable& assets);

}  // namespace quillet::webview2
