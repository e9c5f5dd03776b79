#pragma once

#include <memory>

#include "services/save_dialog.hpp"

namespace quillet {

// The system's save dialog (IFileSaveDialog), owned by the program's active
// window. It opens from the message loop, after the page's call has
// returned, so the web view's event is never held by the dialog's own loop.
// Main thread only (COM single-threaded, as the shell sets it up).
std::unique_ptr<SaveDialog> make_win32_save_dialog();

}  // namespace quillet
