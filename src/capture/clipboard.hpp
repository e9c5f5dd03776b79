#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace quillet {

// The system clipboard's Unicode text (X11: the CLIPBOARD selection; Win32:
// CF_UNICODETEXT). Text crosses this interface as UTF-8.
//
// Thread safety: callable from any thread; the implementation serialises its
// own use of the system clipboard. Calls block the caller for at most a
// bounded time (the owner's answer, or the opening retries on Win32) and never
// run the caller's event loop, so no other main-thread job can slip in.
class Clipboard {
public:
    virtual ~Clipboard() = default;

    // The clipboard's current text, cut at its first NUL character and with
    // any invalid UTF-8 replaced by U+FFFD. Fails with a description when the
    // clipboard is empty, holds no text form (files, an image), or its owner
    // does not answer in time.
    virtual Result<std::string> read_text() = 0;

    // Replaces the clipboard's whole content by `text` (empty allowed). Only
    // plain text is offered; the content stays available to other
    // applications until someone else takes the clipboard.
    virtual Result<void> write_text(std::string_view text) = 0;
};

}  // namespace quillet
