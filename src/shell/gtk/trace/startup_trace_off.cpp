#include "shell/gtk/startup_trace.hpp"

namespace quillet::gtk {

void trace_startup(const char*) {}

std::string_view startup_trace_page_script() { return {}; }

}  // namespace quillet::gtk
