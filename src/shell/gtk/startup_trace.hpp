#pragma once

namespace quillet::gtk {

// Start-up marks for bench/startup: with the QUILLET_STARTUP_TRACE build
// option each mark is written once to stderr as "startup <mark> <monotonic
// ns>"; in every other build it does nothing. Main thread.
void trace_startup(const char* mark);

}  // namespace quillet::gtk
