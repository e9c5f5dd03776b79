#pragma once

#include <string>

#include "capture/clipboard.hpp"
#include "capture/key_injector.hpp"

namespace quillet {

// Stand in for a facility the desktop does not offer, so that a capture ends
// with a message naming what is missing instead of doing nothing.
class UnavailableKeyInjector final : public KeyInjector {
public:
    explicit UnavailableKeyInjector(std::string why) : why_(std::move(why)) {}
    Result<void> send(std::span<const KeyEvent>) override { return fail(why_); }

private:
    std::string why_;
};

class UnavailableClipboard final : public Clipboard {
public:
    explicit UnavailableClipboard(std::string why) : why_(std::move(why)) {}
    Result<std::string> read_text() override { return fail(why_); }
    Result<void> write_text(std::string_view) override { return fail(why_); }
    Result<ClipboardSnapshot> snapshot() override { return fail(why_); }
    Result<void> restore(const ClipboardSnapshot&) override { return fail(why_); }
    std::uint64_t change_count() override { return 0; }
    std::uint64_t wait_for_change(std::uint64_t seen, SteadyTime) override { return seen; }
    bool holds_own_write() override { return false; }
    PasteFetch wait_until_fetched(const std::optional<std::string>&, SteadyTime) override {
        return PasteFetch::Pending;
    }

private:
    std::string why_;
};

}  // namespace quillet
