#pragma once

#include <memory>

#include "services/origin_confirmation.hpp"

namespace quillet {

// The question before the API server changes: a task dialog owned by the
// program's window, « Annuler » by default, opened from the message loop after
// the page's call has returned. Main thread only.
std::unique_ptr<OriginConfirmation> make_win32_origin_confirmation();

}  // namespace quillet
