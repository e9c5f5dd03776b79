#include <time.h>

#include <cstdio>
#include <set>
#include <string>

#include "shell/gtk/startup_trace.hpp"

namespace quillet::gtk {

void trace_startup(const char* mark) {
    static std::set<std::string> seen;
    if (!seen.insert(mark).second) return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::fprintf(stderr, "startup %s %lld\n", mark,
                 static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec);
    std::fflush(stderr);
}

// Once the frame that shows the home view's avatar has been drawn.
std::string_view startup_trace_page_script() {
    return R"js((() => {
  const handler = window.webkit.messageHandlers.quilletStartupTrace;
  const painted = () => {
    const avatar = document.querySelector(".home-view .miam-card__avatar");
    if (!avatar) return false;
    const image = avatar.querySelector("img");
    return !image || (image.complete && image.naturalWidth > 0);
  };
  // Looked at in each frame's callback: the first frame that finds the view
  // with its avatar complete is the one that draws it, and a task queued from
  // there runs once it is drawn. (An image already in the cache is complete
  // at that frame, before its load event is sent.)
  const eachFrame = () => {
    if (painted()) setTimeout(() => handler.postMessage("home-painted"));
    else requestAnimationFrame(eachFrame);
  };
  requestAnimationFrame(eachFrame);
})();)js";
}

}  // namespace quillet::gtk
