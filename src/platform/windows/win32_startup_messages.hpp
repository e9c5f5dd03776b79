#pragma once

#include <string>

namespace quillet {

// What the user reads when the start fails, or the window cannot go on (French).
std::wstring launch_failure_text(const std::string& message);

// What the user reads when another program holds Ctrl+Alt+E: quillet keeps
// running without it (French).
std::wstring shortcut_unavailable_text(const std::string& message);

// A message box with the product's name as its title, in front of other
// windows, owned by none (quillet's window stays usable meanwhile); returns
// once the user closed it. Main thread.
void show_startup_message(const std::string& product, const std::wstring& text, bool error);

}  // namespace quillet
