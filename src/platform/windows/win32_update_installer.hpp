#pragma once

#include <filesystem>
#include <memory>

#include "services/update_engine.hpp"

namespace quillet {

// Replaces the executable at `target` (normally the running program) with a
// package that is a bare Windows executable. The package is written beside it
// as .<name>.update-<random>, flushed and closed; then, since Windows lets a
// running image be renamed but not replaced, the installed file is renamed
// aside to .<name>.old-<random> and the new one moved into its place
// (MoveFileExW with MOVEFILE_WRITE_THROUGH). Each rename is tried again for
// a few seconds while another program (an antivirus scanner) holds a file.
// If the last move fails the old file is moved back (copied back when even
// that fails), so the folder always has its program. Refuses a package that is not a PE executable for the
// installed one's machine. Blocking; one call at a time.
std::unique_ptr<UpdateInstaller> make_win32_executable_installer(std::filesystem::path target);

// Deletes what earlier updates left beside `target`: the programs renamed
// aside while they ran. A file still in use (a copy still running) stays for
// the next start.
void remove_update_leftovers(const std::filesystem::path& target);

}  // namespace quillet
