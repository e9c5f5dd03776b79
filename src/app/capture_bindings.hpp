#pragma once

#include <string_view>

#include "capture/capture.hpp"
#include "core/result.hpp"

namespace quillet {

struct App;

// run_capture with the application's clipboard, injector, settings store,
// the system clock and the shell's event emission.
CaptureOutcome capture_selection(App& app);

// run_replace with the application's clipboard and injector.
Result<void> replace_selection(App& app, std::string_view text);

}  // namespace quillet
