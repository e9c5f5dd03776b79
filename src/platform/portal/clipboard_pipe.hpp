#pragma once

#include <gio/gunixfdlist.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/portal/gio_ptr.hpp"

namespace quillet::portal {

// The clipboard's plumbing shared by the D-Bus clipboards (the Clipboard
// portal, mutter's RemoteDesktop): types arrive as a list, data through pipes.

// The file descriptor a method answered with ("(h)"); takes `fds`.
Result<int> answered_fd(const VariantPtr& reply, GUnixFDList* fds);

// Reads `fd` to its end, failing past `limit` bytes or `deadline`. Closes it.
Result<std::string> read_pipe(int fd, std::size_t limit,
                              std::chrono::steady_clock::time_point deadline);

// Writes all of `data` to `fd` before `deadline`. Closes it.
bool write_pipe(int fd, std::string_view data, std::chrono::steady_clock::time_point deadline);

}  // namespace quillet::portal
