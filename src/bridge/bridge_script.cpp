#include "bridge/bridge_script.hpp"

#include "core/json.hpp"

namespace quillet {

extern const std::string_view kBridgeScriptTemplate;  // bridge_script.js

namespace {

void replace_all(std::string& text, std::string_view marker, const std::string& value) {
    for (auto pos = text.find(marker); pos != std::string::npos;
         pos = text.find(marker, pos + value.size())) {
        text.replace(pos, marker.size(), value);
    }
}

}  // namespace

std::string bridge_script(const BridgeKey& key, BridgeTransport transport) {
    std::string script(kBridgeScriptTemplate);
    const char* name = transport == BridgeTransport::WebView2 ? "webview2" : "webkit";
    replace_all(script, "@TRANSPORT@", Json(name).dump());
    replace_all(script, "@HANDLER@", Json(std::string(kBridgeHandlerName)).dump());
    replace_all(script, "@KEY@", Json(key.text()).dump());
    return script;
}

}  // namespace quillet
