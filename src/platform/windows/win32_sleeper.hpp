#pragma once

#include <memory>

#include "capture/clock.hpp"

namespace quillet {

// The capture's and the paste's pauses on the main thread: they keep
// answering the messages other programs send us (a copy elsewhere empties
// the clipboard we own by sending our window WM_DESTROYCLIPBOARD, a paste
// reads our delayed text with WM_RENDERFORMAT, and both wait for the answer).
// Posted messages stay queued, so no other job of the event loop runs.
std::unique_ptr<Sleeper> make_win32_sleeper();

}  // namespace quillet
