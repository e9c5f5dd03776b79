#include "shell/webview2/resource_server.hpp"

#include <shlwapi.h>

#include <string>

#include "app/config.hpp"
#include "assets/asset_table.hpp"
#include "platform/windows/wide.hpp"
#include "shell/webview2/com.hpp"

namespace quillet::webview2 {

namespace {

constexpr char kNoSniff[] = "X-Content-Type-Options: nosniff";

// The path of an address of the page: what follows the origin, without the
// query or fragment.
std::string page_path(const AppConfig& config, const std::string& uri) {
    std::string rest = uri.substr(config.page_origin().size());
    rest = rest.substr(0, rest.find_first_of("?#"));
    return rest.empty() ? "/" : rest;
}

PageAnswer error_answer(int status, const wchar_t* reason) {
    return PageAnswer{status, reason, kNoSniff, {}};
}

HRESULT respond(ICoreWebView2Environment* environment,
                ICoreWebView2WebResourceRequestedEventArgs* args, IStream* body, int status,
                const std::wstring& reason, const std::string& headers) {
    ComPtr<ICoreWebView2WebResourceResponse> response;
    HRESULT hr = environment->CreateWebResourceResponse(
        body, status, reason.c_str(), win::to_wide(headers).c_str(), response.put());
    if (SUCCEEDED(hr)) hr = args->put_Response(response.get());
    return hr;
}

}  // namespace

PageAnswer page_answer(const AppConfig& config, const AssetTable& assets, const std::string& uri) {
    if (!is_page_address(config, uri)) return error_answer(404, L"Not Found");
    const EmbeddedAsset* asset = assets.resolve(page_path(config, uri));
    if (asset == nullptr) return error_answer(404, L"Not Found");
    auto body = decompress(*asset);
    if (!body) return error_answer(500, L"Internal Server Error");
    std::string headers =
        "Content-Type: " + std::string(content_type_for(asset->path)) + "\r\n" + kNoSniff;
    if (is_html(asset->path)) {
        headers += "\r\nContent-Security-Policy: " + current_content_security_policy(config);
    }
    return PageAnswer{200, L"OK", std::move(headers), std::move(*body)};
}

void serve_page_request(ICoreWebView2Environment* environment,
                        ICoreWebView2WebResourceRequestedEventArgs* args, const AppConfig& config,
                        const AssetTable& assets) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    LPWSTR raw_uri = nullptr;
    PageAnswer answer;
    if (FAILED(args->get_Request(request.put())) || !request ||
        FAILED(request->get_Uri(&raw_uri)) || raw_uri == nullptr) {
        answer = error_answer(400, L"Bad Request");
    } else {
        answer = page_answer(config, assets, win::to_utf8(raw_uri));
    }
    CoTaskMemFree(raw_uri);

    ComPtr<IStream> stream;
    if (!answer.body.empty()) {
        stream = ComPtr<IStream>::adopt(
            SHCreateMemStream(reinterpret_cast<const BYTE*>(answer.body.data()),
                              static_cast<UINT>(answer.body.size())));
        if (!stream) answer = error_answer(500, L"Internal Server Error");
    }
    if (FAILED(respond(environment, args, stream.get(), answer.status, answer.reason,
                       answer.headers))) {
        // Even the answer could not be made: one without a body, then nothing more to try.
        respond(environment, args, nullptr, 500, L"Internal Server Error", kNoSniff);
    }
}

}  // namespace quillet::webview2
