#include "shell/gtk/scheme_handler.hpp"

#include <memory>
#include <string>

#include "app/config.hpp"
#include "assets/asset_table.hpp"
#include "shell/gtk/glib_ptr.hpp"

namespace quillet::gtk {

namespace {

void refuse(WebKitURISchemeRequest* request, const std::string& message) {
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str()));
    webkit_uri_scheme_request_finish_error(request, error.get());
}

}  // namespace

void serve_page_request(WebKitURISchemeRequest* request, const AppConfig& config,
                        const AssetTable& assets) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (uri == nullptr || !is_page_address(config, uri)) {
        refuse(request, "not a page address");
        return;
    }
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    const std::string path = raw_path ? raw_path : "/";
    const EmbeddedAsset* asset = assets.resolve(path);
    if (asset == nullptr) {
        refuse(request, "no page");
        return;
    }
    auto body = decompress(*asset);
    if (!body) {
        refuse(request, body.error().message);
        return;
    }

    const gsize size = body->size();
    // GBytes takes the decompressed text as it is; its destroy notify frees it.
    auto owned = std::make_unique<std::string>(std::move(*body));
    const char* data = owned->data();
    GBytesPtr bytes(g_bytes_new_with_free_func(
        data, size, [](gpointer p) { std::unique_ptr<std::string>(static_cast<std::string*>(p)); },
        owned.release()));
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));

    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    const std::string type(content_type_for(asset->path));
    webkit_uri_scheme_response_set_content_type(response.get(),
                                                type.substr(0, type.find(';')).c_str());
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    if (is_html(asset->path)) {
        // The API origin in use now: a change reloads the page under the new policy.
        soup_message_headers_append(headers, "Content-Security-Policy",
                                    current_content_security_policy(config).c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace quillet::gtk
