#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/result.hpp"
#include "services/file_system.hpp"

namespace quillet {

// Replaces `target` with `contents` so that a crash at any moment leaves the
// old file or the new one, never a mix: a temporary file in the same folder,
// flushed, renamed over the target, then the folder flushed. On failure the
// temporary file is removed and the target is left as it was (unless only the
// last flush of the folder failed, in which case the new file is in place but
// may not survive a crash; the call still reports the failure). The new file
// gets `mode`, or exactly `permissions` when given. Blocks.
Result<void> write_file_atomically(FileSystem& fs, const std::filesystem::path& target,
                                   std::string_view contents, FileMode mode,
                                   std::optional<std::uint32_t> permissions = std::nullopt);

}  // namespace quillet
