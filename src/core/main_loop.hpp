#pragma once

#include <functional>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace quillet {

// The main thread's event loop and the page's events, as the lower layers
// (capture, services) see the shell. The shell implements it.
class MainLoop {
public:
    virtual ~MainLoop() = default;

    // Runs `job` on the main thread: at once (before returning) when the caller
    // is the main thread, otherwise queued to the event loop. Fails, without
    // running the job, when the loop has ended.
    virtual Result<void> run_on_main(std::function<void()> job) = 0;

    // Broadcasts `event` to every listener of the page. The payload travels as
    // JSON data, never as script text. Callable from any thread; a page that
    // is not listening simply misses it.
    virtual void emit(std::string_view event, const OrderedJson& payload) = 0;
};

}  // namespace quillet
