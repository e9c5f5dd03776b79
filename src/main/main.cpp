#include <pthread.h>

#include "app/run_host.hpp"
#include "platform/linux/linux_platform.hpp"
#include "shell/gtk/startup_trace.hpp"
#include "shell/gtk/web_process_environment.hpp"

int main(int argc, char** argv) {
    quillet::gtk::trace_startup("main");
    quillet::gtk::set_web_process_defaults();
    // Tools that list threads (and the shell's own checks) know the GTK thread by this name.
    pthread_setname_np(pthread_self(), "main");
    quillet::LinuxPlatform platform;
    return quillet::run_command_line(platform, argc, argv);
}
