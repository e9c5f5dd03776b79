#pragma once

namespace quillet::gtk {

// The web view's defaults that WebKit reads only from the environment (the
// web process inherits them). Call first in main, before any thread starts:
// setenv is not thread-safe. A value the user set is kept.
void set_web_process_defaults();

}  // namespace quillet::gtk
