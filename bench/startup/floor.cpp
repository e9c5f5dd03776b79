// The floor for start-up and memory: a bare GTK window of quillet's size with
// a WebKitGTK view showing a static page, printing the same start-up marks
// as a QUILLET_STARTUP_TRACE build of quillet ("home-painted": once the frame
// after its script ran is drawn). With --sandbox the web process
// runs in WebKit's sandbox and the cache model is quillet's, as quillet runs
// it.

#include <gtk/gtk.h>
#include <time.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

namespace {

void mark(const char* name) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::fprintf(stderr, "startup %s %lld\n", name,
                 static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec);
    std::fflush(stderr);
}

constexpr const char* kPage =
    "<!doctype html><html lang=\"fr\"><head><meta charset=\"utf-8\"><title>floor</title></head>"
    "<body><p>floor</p><script>const h = window.webkit.messageHandlers.bench;"
    "h.postMessage('ready');"
    "requestAnimationFrame(() => setTimeout(() => h.postMessage('painted')));"
    "</script></body></html>";

}  // namespace

int main(int argc, char** argv) {
    mark("main");
    const bool sandbox = argc > 1 && std::strcmp(argv[1], "--sandbox") == 0;
    gtk_init(&argc, &argv);
    mark("gtk-ready");
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "floor");
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 620);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_signal_connect(window, "map-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                         mark("window-shown");
                         return FALSE;
                     }),
                     nullptr);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-received::bench",
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
                         // The first message is the script's start, the second its page drawn.
                         static bool started = false;
                         mark(started ? "home-painted" : "first-call");
                         started = true;
                     }),
                     nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "bench");
    WebKitWebContext* context = webkit_web_context_new();
    if (sandbox) {
        webkit_web_context_set_sandbox_enabled(context, TRUE);
        webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    }
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", content, nullptr));
    g_object_unref(content);
    g_object_unref(context);
    g_signal_connect(view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                         if (event == WEBKIT_LOAD_FINISHED) mark("load-finished");
                     }),
                     nullptr);
    gtk_container_add(GTK_CONTAINER(window), view);
    mark("page-requested");
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
