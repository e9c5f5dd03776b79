#pragma once

#include <functional>
#include <string>

namespace quillet {

// The native dialog that asks the user before the page's requests (and the
// key stored for that server) go to another origin. The page cannot answer it.
class OriginConfirmation {
public:
    using Done = std::function<void(bool confirmed)>;

    virtual ~OriginConfirmation() = default;

    // Main thread only. Shows a modal question naming `origin` and returns at
    // once; `done` runs later on the main thread, exactly once: true only when
    // the user chose to use that server. While one question is open, another
    // is answered false at once.
    virtual void confirm(std::string origin, Done done) = 0;
};

}  // namespace quillet
