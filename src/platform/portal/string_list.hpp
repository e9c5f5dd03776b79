#pragma once

#include <string>
#include <vector>

#include "platform/portal/gio_ptr.hpp"

namespace quillet::portal {

// A list of strings given as `as` or wrapped as `(as)` (GNOME's Clipboard
// portal before 50, mutter's own interface); empty for anything else.
std::vector<std::string> string_list(GVariant* value);

}  // namespace quillet::portal
