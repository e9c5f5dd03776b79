#include "shell/webview2/view_recovery.hpp"

namespace quillet::webview2 {

Recovery recovery_for(FailedProcess failed, int recoveries_so_far) {
    Recovery wanted = Recovery::None;
    switch (failed) {
        case FailedProcess::Browser:
            wanted = Recovery::Recreate;
            break;
        case FailedProcess::Render:
        case FailedProcess::RenderUnresponsive:
            wanted = Recovery::Reload;
            break;
        case FailedProcess::FrameRender:  // the page has no frames of its own
        case FailedProcess::Other:
            wanted = Recovery::None;
            break;
    }
    if (wanted != Recovery::None && recoveries_so_far >= kMaxRecoveries) return Recovery::GiveUp;
    return wanted;
}

std::chrono::milliseconds creation_retry_delay(int failed_attempts) {
    // 0.5 s, 1 s, 2 s: a busy runtime has about 3.5 s to settle.
    return std::chrono::milliseconds(500) * (1 << (failed_attempts > 0 ? failed_attempts - 1 : 0));
}

}  // namespace quillet::webview2
