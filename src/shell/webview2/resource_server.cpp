#include "shell/webview2/resource_server.hpp"

#include <shlwapi.h>

#include <string>

#include "app/config.hpp"
#include "assets/asset_table.hpp"
#include "platform/windows/wide.hpp"
#include "shell/webview2/com.hpp"

namespace quillet::webview2 {

namespace {

// The path of an address of the page: what follows the origin, without the
// query or fragment.
std::string page_path(const AppConfig& config, const std::string& uri) {
    std::string rest = uri.substr(config.page_origin().size());
    rest = rest.substr(0, rest.find_first_of("?#"));
    return rest.empty() ? "/" : rest;
}

void respond(ICoreWebView2Environment* environment,
             ICoreWebView2WebResourceRequestedEventArgs* args, IStream* body, int status,
             const wchar_t* reason, const std::string& headers) {
    ComPtr<ICoreWebView2WebResourceResponse> response;
    if (SUCCEEDED(environment->CreateWebResourceResponse(
            body, status, reason, win::to_wide(headers).c_str(), response.put()))) {
        args->put_Response(response.get());
    }
}

}  // namespace

void serve_page_request(ICoreWebView2Environment* environment,
                        ICoreWebView2WebResourceRequestedEventArgs* args, const AppConfig& config,
                        const AssetTable& assets) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    LPWSTR raw_uri = nullptr;
    if (FAILED(args->get_Request(request.put())) || FAILED(request->get_Uri(&raw_uri))) return;
    const std::string uri = raw_uri != nullptr ? win::to_utf8(raw_uri) : std::string();
    CoTaskMemFree(raw_uri);

    const EmbeddedAsset* asset =
        is_page_address(config, uri) ? assets.resolve(page_path(config, uri)) : nullptr;
    auto body = asset != nullptr ? decompress(*asset) : Result<std::string>(fail("no page"));
    if (!body) {
        respond(environment, args, nullptr, 404, L"Not Found", "X-Content-Type-Options: nosniff");
        return;
    }
    ComPtr<IStream> stream = ComPtr<IStream>::adopt(SHCreateMemStream(
        reinterpret_cast<const BYTE*>(body->data()), static_cast<UINT>(body->size())));
    if (!stream) return;
    std::string headers = "Content-Type: " + std::string(content_type_for(asset->path)) +
                          "\r\nX-Content-Type-Options: nosniff";
    if (is_html(asset->path)) {
        headers += "\r\nContent-Security-Policy: " + current_content_security_policy(config);
    }
    respond(environment, args, stream.get(), 200, L"OK", headers);
}

}  // namespace quillet::webview2
