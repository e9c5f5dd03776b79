#pragma once

#include <chrono>

namespace quillet::webview2 {

// How the web view is brought back after one of its processes failed.
enum class Recovery {
    None,      // the runtime recovers by itself (GPU, utility… processes)
    Reload,    // the page's process ended or hangs: the page is loaded again
    Recreate,  // the browser process ended: a new environment and view
    GiveUp,    // too many failures: the user is told, and the program ends
};

// The browser process failure kinds this decision knows (the SDK's
// COREWEBVIEW2_PROCESS_FAILED_KIND values).
enum class FailedProcess {
    Browser,
    Render,
    RenderUnresponsive,
    FrameRender,
    Other,
};

// The recoveries one run may make before it gives up.
inline constexpr int kMaxRecoveries = 3;

// What to do after a failure, `recoveries_so_far` having been made already.
Recovery recovery_for(FailedProcess failed, int recoveries_so_far);

// Creating the environment or the view is tried this many times in all
// (0x800700AA, busy, is likely while an updated runtime's previous browser
// process is still ending), each retry after `creation_retry_delay`.
inline constexpr int kCreationAttempts = 4;
std::chrono::milliseconds creation_retry_delay(int failed_attempts);

}  // namespace quillet::webview2
