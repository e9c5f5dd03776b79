#pragma once

#include <webkit2/webkit2.h>

namespace quillet {
struct AppConfig;
class AssetTable;
}  // namespace quillet

namespace quillet::gtk {

// Answers one request on the page's scheme from the asset table: the path
// fallback, the content type by file type, the security policy on HTML
// documents. Requests for another host are refused. Main thread.
void serve_page_request(WebKitURISchemeRequest* request, const AppConfig& config,
                        const AssetTable& assets);

}  // namespace quillet::gtk
