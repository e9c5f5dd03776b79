#pragma once

#include <functional>

namespace quillet {

// What a later start of the program asks of the one already running.
enum class InstanceRequest {
    Present,  // started again: bring the window forward
    Trigger,  // `quillet --trigger`: capture now, as the shortcut would
};

using InstanceHandler = std::function<void(InstanceRequest)>;

// The one running copy of the program in the user's session. Later starts
// reach it through the session (Linux: the session bus name) and end.
class SessionInstance {
public:
    virtual ~SessionInstance() = default;

    // Requests from later starts are handed to `handler` on the main thread
    // while the event loop runs; before a handler is set they are dropped.
    // Main thread.
    virtual void set_handler(InstanceHandler handler) = 0;
};

}  // namespace quillet
