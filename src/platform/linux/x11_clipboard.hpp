#pragma once

#include <chrono>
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
// Reads ask for UTF8_STRING, then the other text targets. A caller waits at
// most kOwnerReplyTimeout for the owner's first answer (and as long between
// two parts of an incremental transfer); calls are serialised.
class X11Clipboard final : public Clipboard {
public:
    static constexpr std::chrono::milliseconds kOwnerReplyTimeout{250};

    static Result<std::unique_ptr<X11Clipboard>> create(const char* display_name = nullptr);
    ~X11Clipboard() override;

    Result<std::string> read_text() override;
    Result<void> write_text(std::string_view text) override;

    struct Impl;

private:
    explicit X11Clipboard(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace quillet
