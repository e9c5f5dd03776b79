#include "shell/gtk/web_process_environment.hpp"

#include <cstdlib>

namespace quillet::gtk {

void set_web_process_defaults() {
    // A small window of text and a few images draws as fast on the CPU, and
    // GPU compositing costs about 90 MB in the web process (and shows a blank
    // window with some drivers). Through the environment rather than the
    // settings' policy so that a user's own value (0) brings it back.
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
}

}  // namespace quillet::gtk
