// The floor for the bridge's round trip: a bare WebKitGTK view whose page
// calls a script message handler with a reply, as quillet's bridge does, but
// with nothing behind it (no key check, no router, no JSON). Prints
// "rtt <median ms> <worst block ms> <calls>" and exits (per call, over blocks of 50).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

constexpr const char* kPage = R"(<!doctype html><html><head><meta charset="utf-8"></head><body><script>
(async () => {
  // performance.now() is coarse in WebKit: time blocks of 50 calls.
  const h = window.webkit.messageHandlers;
  const blocks = [];
  for (let b = 0; b < 42; b++) {
    const t = performance.now();
    for (let i = 0; i < 50; i++) await h.ping.postMessage({ cmd: "is_accessibility_trusted", args: {} });
    if (b >= 2) blocks.push((performance.now() - t) / 50);
  }
  blocks.sort((a, b) => a - b);
  h.done.postMessage([blocks[blocks.length >> 1], blocks[blocks.length - 1], blocks.length * 50].join(" "));
})();
</script></body></html>)";

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 620);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-with-reply-received::ping",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                    gpointer) -> gboolean {
                         JSCValue* answer = jsc_value_new_string(jsc_value_get_context(message), "true");
                         webkit_script_message_reply_return_value(reply, answer);
                         g_object_unref(answer);
                         return TRUE;
                     }),
                     nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "ping", nullptr);
    g_signal_connect(content, "script-message-received::done",
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
                         char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
                         std::printf("rtt %s\n", text);
                         std::fflush(stdout);
                         g_free(text);
                         gtk_main_quit();
                     }),
                     nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "done");

    GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
    g_object_unref(content);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
