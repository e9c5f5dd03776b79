#pragma once

#include <string_view>

namespace quillet::gtk {

// Start-up marks for bench/startup: with the QUILLET_STARTUP_TRACE build
// option each mark is written once to stderr as "startup <mark> <monotonic
// ns>"; in every other build it does nothing. Main thread.
void trace_startup(const char* mark);

// The name of the message handler the trace build's page script reports
// through, and that script: it posts "home-painted" once the home view shows
// the active MIAM (its avatar loaded) and that frame has been drawn. Empty in
// every other build: no handler, no script.
inline constexpr const char* kStartupTraceHandler = "quilletStartupTrace";
std::string_view startup_trace_page_script();

}  // namespace quillet::gtk
