#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace quillet {

// One form of the clipboard's content, as its owner offered it.
struct ClipboardItem {
    std::string format;  // X11: the target's atom name; Win32: the format's name
    std::string data;    // the raw bytes
};

// The clipboard's whole content at one moment. No items: it was empty.
struct ClipboardSnapshot {
    std::vector<ClipboardItem> items;
    std::vector<std::string> skipped;  // forms left out: too large or unreadable
};

// At most this many bytes in all are kept by a snapshot.
inline constexpr std::size_t kClipboardSnapshotLimit = 16u << 20;
// A text read larger than this fails.
inline constexpr std::size_t kClipboardTextLimit = 8u << 20;

using SteadyTime = std::chrono::steady_clock::time_point;

// Offered beside our own texts (the marker, a rewrite), never beside the
// user's content given back: clipboard managers keep such content out of
// their history.
inline constexpr std::string_view kPasswordManagerHintType = "x-kde-passwordManagerHint";
inline constexpr std::string_view kPasswordManagerHintValue = "secret";

// How far the fetch of a paste has come, as far as the platform can tell.
enum class PasteFetch {
    Pending,       // no fetch that counts yet
    Unrecognised,  // another application fetched the text; the platform cannot
                   // tell whether it was the window pasted into
    ByTarget,      // the window pasted into fetched the text
};

// The system clipboard (X11: the CLIPBOARD selection; Win32: the clipboard;
// Wayland: the data-control selection). Text crosses this interface as UTF-8.
//
// Thread safety: callable from any thread; the implementation serialises its
// own use of the system clipboard. Calls block the caller for a bounded time.
// On the main thread, every wait keeps answering the messages other
// applications send us (Win32: a copy elsewhere sends our window
// WM_DESTROYCLIPBOARD and waits for the answer), but runs no other job of the
// event loop.
class Clipboard {
public:
    virtual ~Clipboard() = default;

    // The clipboard's current text, cut at its first NUL character and with
    // any invalid UTF-8 replaced by U+FFFD. Fails with a description when the
    // clipboard is empty, holds no text form (files, an image), its owner
    // does not answer within one overall deadline, or the text is larger than
    // kClipboardTextLimit.
    virtual Result<std::string> read_text() = 0;

    // Replaces the clipboard's whole content by `text` (empty allowed). Only
    // plain text is offered; the content stays available to other
    // applications until someone else takes the clipboard.
    virtual Result<void> write_text(std::string_view text) = 0;

    // Every form the clipboard's owner offers, at most kClipboardSnapshotLimit
    // bytes in all; forms that would pass the limit or cannot be read are left
    // out and named in `skipped`. An empty clipboard gives no items.
    virtual Result<ClipboardSnapshot> snapshot() = 0;

    // Makes `snapshot` the clipboard's content, every form as it was (this
    // program then serves it). No items: the clipboard is emptied.
    virtual Result<void> restore(const ClipboardSnapshot& snapshot) = 0;

    // A number that moves whenever the clipboard changes hands or content,
    // whoever changes it, this program's own writes included.
    virtual std::uint64_t change_count() = 0;

    // Blocks until change_count() differs from `seen` or `deadline` passes,
    // and returns the current count. Wakes on the change itself, not on a
    // poll.
    virtual std::uint64_t wait_for_change(std::uint64_t seen, SteadyTime deadline) = 0;

    // Whether the clipboard still holds what this program last wrote
    // (write_text or restore): nobody has taken it since.
    virtual bool holds_own_write() = 0;

    // Blocks until the text of the last write_text has been fetched by the
    // window pasted into, `target` (a FocusProbe identity; nothing when
    // unknown), or `deadline` passes, or the clipboard left us; a deadline in
    // the past only looks. Where the platform names the fetching application
    // (X11: the requestor window's client; Win32: the clipboard's opener), a
    // fetch counts only when it comes from `target`'s application (ByTarget):
    // a clipboard manager that fetches every new owner at once is ignored.
    // Where it cannot (data-control, the portal, or `target` unknown), any
    // fetch by another application gives Unrecognised. Our own reads never
    // count.
    virtual PasteFetch wait_until_fetched(const std::optional<std::string>& target,
                                          SteadyTime deadline) = 0;
};

}  // namespace quillet
