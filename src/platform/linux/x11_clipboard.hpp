#pragma once

#include <memory>

#include "capture/clipboard.hpp"
#include "core/result.hpp"

namespace quillet {

// The CLIPBOARD selection, served and read by a thread of its own with its
// own X connection and hidden window. Because that thread never waits for the
// main thread, other applications get our text (TARGETS, UTF8_STRING,
// text/plain;charset=utf-8, TEXT, STRING; INCR for large texts) even while
// the main thread sits in a capture or a paste.
//
// Reads ask for UTF8_STRING, then the other text targets, within one deadline
// for the whole read (1 s) and kClipboardTextLimit bytes; calls are
// serialised. Changes of owner come from XFixes, so waiting for one needs no
// polling. Snapshots keep every 8-bit form the owner lists.
class X11Clipboard final : public Clipboard {
public:

    static Result<std::unique_ptr<X11Clipboard>> create(const char* display_name = nullptr);
    ~X11Clipboard() override;

    Result<std::string> read_text() override;
    Result<void> write_text(std::string_view text) override;
    Result<ClipboardSnapshot> snapshot() override;
    Result<void> restore(const ClipboardSnapshot& snapshot) override;
    std::uint64_t change_count() override;
    std::uint64_t wait_for_change(std::uint64_t seen, SteadyTime deadline) override;
    bool holds_own_write() override;
    PasteFetch wait_until_fetched(const std::optional<std::string>& target,
                                  SteadyTime deadline) override;

    struct Impl;

private:
    explicit X11Clipboard(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace quillet
