#include "shell/gtk/bridge_glue.hpp"

#include <memory>
#include <string>

#include "bridge/bridge_call.hpp"
#include "bridge/router.hpp"
#include "shell/gtk/glib_ptr.hpp"

namespace quillet::gtk {

namespace {

// The page's answer channel; answers once, later answers are dropped.
struct PendingReply {
    ScriptReplyPtr reply;
    GObjectPtr<JSCContext> context;
    bool answered = false;

    void answer(const Result<Json>& result) {
        if (answered) return;
        answered = true;
        if (result) {
            const std::string text = result->dump(-1, ' ', false, Json::error_handler_t::replace);
            GObjectPtr<JSCValue> value(jsc_value_new_string(context.get(), text.c_str()));
            webkit_script_message_reply_return_value(reply.get(), value.get());
        } else {
            webkit_script_message_reply_return_error_message(reply.get(),
                                                             result.error().message.c_str());
        }
    }
};

}  // namespace

void handle_bridge_message(JSCValue* message, WebKitScriptMessageReply* reply, const BridgeKey& key,
                           const Router& router, bool from_page) {
    auto pending = std::make_shared<PendingReply>();
    pending->reply.reset(webkit_script_message_reply_ref(reply));
    pending->context.reset(JSC_CONTEXT(g_object_ref(jsc_value_get_context(message))));
    Reply answer = [pending](Result<Json> result) { pending->answer(result); };

    if (!from_page) {
        answer(fail("bridge call refused: not from the embedded page"));
        return;
    }
    GCharPtr text(jsc_value_to_json(message, 0));
    if (!text) {
        answer(fail("bridge call refused: malformed message"));
        return;
    }
    auto call = parse_bridge_message(text.get(), key);
    if (!call) {
        answer(tl::unexpected(call.error()));
        return;
    }
    router.dispatch(call->command, call->args, std::move(answer));
}

}  // namespace quillet::gtk
