/* A stand-in for the running copy on the session bus: the GApplication
 * com.brindle.quillet with the two actions the launcher calls, writing each
 * call to the file named by argv[1]. Built by test_launcher.py. */
#include <gio/gio.h>
#include <stdio.h>

static FILE* out;

static void on_trigger(GSimpleAction* action, GVariant* parameter, gpointer data) {
    (void)action, (void)parameter, (void)data;
    fprintf(out, "trigger\n");
    fflush(out);
}

static void on_present(GSimpleAction* action, GVariant* token, gpointer data) {
    (void)action, (void)data;
    fprintf(out, "present [%s]\n", g_variant_get_string(token, NULL));
    fflush(out);
}

int main(int argc, char** argv) {
    if (argc != 2 || (out = fopen(argv[1], "a")) == NULL) return 2;
    GApplication* app = g_application_new("com.brindle.quillet", G_APPLICATION_DEFAULT_FLAGS);
    GSimpleAction* trigger = g_simple_action_new("trigger", NULL);
    g_signal_connect(trigger, "activate", G_CALLBACK(on_trigger), NULL);
    g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(trigger));
    GSimpleAction* present = g_simple_action_new("present", G_VARIANT_TYPE_STRING);
    g_signal_connect(present, "activate", G_CALLBACK(on_present), NULL);
    g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(present));
    if (!g_application_register(app, NULL, NULL)) return 3;
    g_application_hold(app);
    printf("ready\n");
    fflush(stdout);
    g_main_loop_run(g_main_loop_new(NULL, FALSE));
    return 0;
}
