#pragma once

#include <functional>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace quillet {

// The desktop shell as the portable host sees it: an event loop on the main
// thread, one window with the page, and one-way events to the page.
// A Win32/WebView2 shell implements the same interface.
class Shell {
public:
    virtual ~Shell() = default;

    // Runs `job` on the main thread: at once (before returning) when the caller
    // is the main thread, otherwise queued to the event loop. Fails, without
    // running the job, when the loop has ended.
    virtual Result<void> run_on_main(std::function<void()> job) = 0;

    // Broadcasts `event` to every listener of the page. The payload travels as
    // JSON data, never as script text. Callable from any thread; a page that
    // is not listening simply misses it.
    virtual void emit(std::string_view event, const OrderedJson& payload) = 0;

    // Creates the window and loads the page in it, calls `ready` once on the
    // main thread, then runs the event loop until the window is closed or
    // quit() is called. A failing `ready` destroys the window and run()
    // returns its error without running the loop. Main thread, once.
    virtual Result<void> run(std::function<Result<void>()> ready) = 0;

    // Ends the event loop; run() then returns. Any thread.
    virtual void quit() = 0;
};

}  // namespace quillet
