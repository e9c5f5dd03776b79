#pragma once

#include <memory>
#include <string>

#include "app/instance.hpp"
#include "core/result.hpp"

namespace quillet {

// The session's one copy: a named mutex (Local\<name>) and a message-only
// window titled after `name`, which later starts find and send their request
// to (WM_COPYDATA). A later start asks the first to come forward and gets
// null. Once its handler is cleared (the loop has ended) the copy refuses
// requests: a start meanwhile waits for it to go and takes its place, or
// fails after 10 s. Requests are handed on through a posted message, so that
// one arriving while a capture waits runs only after it. Main thread.
Result<std::unique_ptr<SessionInstance>> claim_win32_instance(const std::wstring& name);

// Asks the copy owning `name` to capture now. Fails with a French message
// when none runs.
Result<void> send_win32_trigger(const std::wstring& name);

}  // namespace quillet
