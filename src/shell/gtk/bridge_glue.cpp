#include "shell/gtk/bridge_glue.hpp"

#include <memory>
#include <string>
#include <thread>

#include "bridge/bridge_call.hpp"
#include "bridge/router.hpp"
#include "shell/gtk/glib_ptr.hpp"
#include "shell/gtk/main_queue.hpp"

namespace quillet::gtk {

namespace {

// The page's answer channel; answers once, later answers are dropped.
struct PendingReply {
    // WebKit's objects are not thread-safe: the last holder of a reply may be
    // a worker thread (a job dropped after the loop ended), so they are
    // released on the thread that made them.
    struct Handles {
        ScriptReplyPtr reply;
        GObjectPtr<JSCContext> context;
    };
    Handles handles;
    std::thread::id owner = std::this_thread::get_id();
    bool answered = false;

    PendingReply() = default;
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    ~PendingReply() {
        if (std::this_thread::get_id() != owner) {
            queue_on_main_context([handles = std::move(handles)] {});
        }
    }

    void answer(const Result<Json>& result) {
        if (answered) return;
        answered = true;
        if (result) {
            const std::string text = result->dump(-1, ' ', false, Json::error_handler_t::replace);
            GObjectPtr<JSCValue> value(jsc_value_new_string(handles.context.get(), text.c_str()));
            webkit_script_message_reply_return_value(handles.reply.get(), value.get());
        } else {
            webkit_script_message_reply_return_error_message(handles.reply.get(),
                                                             result.error().message.c_str());
        }
    }
};

}  // namespace

void handle_bridge_message(JSCValue* message, WebKitScriptMessageReply* reply, const BridgeKey& key,
                           const Router& router, bool from_page) {
    auto pending = std::make_shared<PendingReply>();
    pending->handles.reply.reset(webkit_script_message_reply_ref(reply));
    pending->handles.context.reset(JSC_CONTEXT(g_object_ref(jsc_value_get_context(message))));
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
