#include "shell/gtk/startup_trace.hpp"

namespace quillet::gtk {

void trace_startup(const char*) {}

}  // namespace quillet::gtk
