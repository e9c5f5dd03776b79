#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace quillet {

// Minisign keys and signatures, verified with libsodium (Ed25519, BLAKE2b).
// Parsers take untrusted text and refuse anything malformed with an error;
// they never read past their input.

using MinisignKeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
    MinisignKeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    enum class Algorithm {
        Legacy,     // "Ed": Ed25519 over the file itself
        Prehashed,  // "ED": Ed25519 over the BLAKE2b-512 digest of the file
    };
    Algorithm algorithm = Algorithm::Prehashed;
    MinisignKeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // without the "trusted comment: " prefix
    std::array<std::uint8_t, 64> global_signature{};
};

// The text of a public key file: "untrusted comment: …" then the key line.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);

// The text of a .minisig file: untrusted comment, signature line, trusted
// comment, global signature line.
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// Strict standard Base64 (with padding, no whitespace).
Result<std::string> decode_base64(std::string_view text);

// Accepts the trusted comment only if the key ids match and the global
// signature over signature and trusted comment verifies. Needs no data, so a
// comment can be judged before the package is downloaded.
Result<void> verify_trusted_comment(const MinisignPublicKey& key,
                                    const MinisignSignature& signature);

// Accepts `data` only if the key ids match, the signature of the data (or of
// its digest, for the prehashed algorithm) verifies, and the global signature
// over signature and trusted comment verifies.
Result<void> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                             std::span<const std::uint8_t> data);

std::string key_id_hex(const MinisignKeyId& id);

}  // namespace quillet
