#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace quillet {

// The per-run secret that every call from the page must carry: 16 bytes from
// the system's cryptographic random source, held as 20 characters of Z85.
// It lives only in memory (wiped on destruction) and in the injected bridge
// script; it is never logged, stored or shown. Move-only.
class BridgeKey {
public:
    // Draws a fresh key. Fails only when the random source cannot be used.
    static Result<BridgeKey> generate();

    BridgeKey(BridgeKey&& other) noexcept;
    BridgeKey& operator=(BridgeKey&& other) noexcept;
    BridgeKey(const BridgeKey&) = delete;
    BridgeKey& operator=(const BridgeKey&) = delete;
    ~BridgeKey();

    // The Z85 text, for the bridge script only.
    const std::string& text() const { return text_; }

    // Constant-time comparison with what a call carried.
    bool matches(std::string_view candidate) const;

private:
    explicit BridgeKey(std::string text) : text_(std::move(text)) {}
    void wipe() noexcept;
    std::string text_;
};

}  // namespace quillet
