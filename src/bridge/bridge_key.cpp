#include "bridge/bridge_key.hpp"

#include <array>
#include <cstdint>

#include <sodium.h>

#include "bridge/z85.hpp"

namespace quillet {

Result<BridgeKey> BridgeKey::generate() {
    if (sodium_init() < 0) return fail("the system's random source is unavailable");
    std::array<std::uint8_t, 16> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    auto text = z85_encode(bytes);
    sodium_memzero(bytes.data(), bytes.size());
    if (!text) return tl::unexpected(text.error());
    return BridgeKey(std::move(*text));
}

BridgeKey::BridgeKey(BridgeKey&& other) noexcept : text_(std::move(other.text_)) { other.wipe(); }

BridgeKey& BridgeKey::operator=(BridgeKey&& other) noexcept {
    if (this != &other) {
        wipe();
        text_ = std::move(other.text_);
        other.wipe();
    }
    return *this;
}

BridgeKey::~BridgeKey() { wipe(); }

void BridgeKey::wipe() noexcept {
    if (!text_.empty()) sodium_memzero(text_.data(), text_.size());
    text_.clear();
}

bool BridgeKey::matches(std::string_view candidate) const {
    if (text_.empty() || candidate.size() != text_.size()) return false;
    return sodium_memcmp(candidate.data(), text_.data(), text_.size()) == 0;
}

}  // namespace quillet
