#pragma once

#include <filesystem>

#include "core/result.hpp"

namespace quillet::gtk {

// Creates `dir` and its missing parents with mode 0700; `dir` itself is set to
// 0700 even when it already existed. Main thread.
Result<void> ensure_private_dir(const std::filesystem::path& dir);

}  // namespace quillet::gtk
