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
  // A task queued from the frame's callback runs once that frame is drawn;
  // a second frame would wait for the next vsync, slow on a loaded machine.
  const report = () => requestAnimationFrame(() => setTimeout(() =>
    handler.postMessage("home-painted")));
  let done = false;
  const check = () => {
    if (done || !painted()) return;
    done = true;
    seen.disconnect();
    report();
  };
  const seen = new MutationObserver(check);
  seen.observe(document, { subtree: true, childList: true, attributes: true });
  // An image's load changes no attribute.
  document.addEventListener("load", check, { capture: true });
})();)js";
}

}  // namespace quillet::gtk
