#pragma once

#include <memory>

#include "services/save_dialog.hpp"

namespace quillet {

// GTK's native file chooser (it goes through the desktop portal when there is
// one), attached to the program's window. Main thread only.
std::unique_ptr<SaveDialog> make_gtk_save_dialog();

}  // namespace quillet
