#pragma once

#include <chrono>
#include <functional>

#include "core/main_loop.hpp"
#include "core/result.hpp"

namespace quillet {

// The desktop shell as the portable host sees it: an event loop on the main
// thread, one window with the page, and one-way events to the page.
// The GTK/WebKitGTK and the Win32/WebView2 shells implement it.
class Shell : public MainLoop {
public:
    // Creates the window and loads the page in it, calls `ready` once on the
    // main thread, then runs the event loop until the window is closed or
    // quit() is called. A failing `ready` destroys the window and run()
    // returns its error without running the loop. Main thread, once.
    virtual Result<void> run(std::function<Result<void>()> ready) = 0;

    // Ends the event loop; run() then returns. Any thread.
    virtual void quit() = 0;

    // Runs `job` on the main thread once `delay` has passed; dropped when the
    // loop ends first. A shell without timers runs it at once (run_on_main):
    // a job that must wait then waits itself.
    virtual Result<void> run_after(std::chrono::milliseconds /*delay*/, std::function<void()> job) {
        return run_on_main(std::move(job));
    }

    // Brings the window forward (another start of the program asked for it).
    // A shell whose desktop refuses it leaves the window where it is. Main
    // thread.
    virtual void present() {}

    // Loads the page again from its start, so that it runs under the policy
    // of the API origin now in use. Main thread.
    virtual void reload_page() {}
};

}  // namespace quillet
