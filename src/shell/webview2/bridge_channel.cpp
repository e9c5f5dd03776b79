#include "shell/webview2/bridge_channel.hpp"

#include <memory>
#include <utility>

#include "app/config.hpp"
#include "bridge/bridge_call.hpp"
#include "bridge/router.hpp"
#include "bridge/webview_message.hpp"
#include "core/json_depth.hpp"
#include "platform/windows/wide.hpp"
#include "shell/webview2/com.hpp"

namespace quillet::webview2 {

namespace {

std::string take_string(LPWSTR text) {
    std::string utf8 = text != nullptr ? win::to_utf8(text) : std::string();
    CoTaskMemFree(text);
    return utf8;
}

}  // namespace

void handle_web_message(ICoreWebView2WebMessageReceivedEventArgs* args, const AppConfig& config,
                        const BridgeKey& key, const Router& router, PostToPage post) {
    LPWSTR raw = nullptr;
    if (FAILED(args->get_WebMessageAsJson(&raw))) return;
    const std::string text = take_string(raw);
    const auto parsed = parse_json_depth_limited<Json>(text);
    const auto id = web_message_id(parsed.value);
    if (!id) return;

    // Answers once, later answers are dropped.
    auto answered = std::make_shared<bool>(false);
    Reply answer = [id = *id, post = std::move(post), answered](Result<Json> result) {
        if (std::exchange(*answered, true)) return;
        post(web_reply_message(id, result));
    };

    LPWSTR raw_source = nullptr;
    const std::string source =
        SUCCEEDED(args->get_Source(&raw_source)) ? take_string(raw_source) : std::string();
    // Answers go to whatever document the view shows: nothing for another one.
    if (!is_page_address(config, source)) return;
    auto call = parse_bridge_message(text, key);
    if (!call) {
        answer(tl::unexpected(call.error()));
        return;
    }
    router.dispatch(call->command, call->args, std::move(answer));
}

}  // namespace quillet::webview2
