/*
 * Parses minisign keys and signatures and verifies them with libsodium. The parsers split the text
 * into lines, decode the Base64 ones to an exact size and copy fixed byte ranges into the
 * structures. Parsing proves nothing about authenticity: that takes verify_trusted_comment() for
 * the comment alone, or verify_minisign() for the data and the comment together. Both compare key
 * ids first, so that a wrong key gets its own message.
 */
#include "services/update_minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace quillet {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// Both layouts start with a two-byte algorithm tag and an eight-byte key id, so the key or
// signature begins at offset 10. The totals are 42 and 74 bytes.
constexpr std::size_t kPublicKeyBytes = 2 + 8 + 32;
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;
// Far above what minisign writes; bounds the work on hostile input.
constexpr std::size_t kMaxLine = 8192;

Result<void> ensure_sodium() {
    // sodium_init returns 1 when the library is already initialised, so only a negative value is a
    // failure and repeated calls are fine.
    if (sodium_init() < 0) return fail("libsodium indisponible");
    return {};
}

// Splits into lines on '\n', dropping one trailing '\r' per line and the empty
// piece after a final newline.
std::vector<std::string_view> split_lines(std::string_view text) {
    // The pieces are views into text and must not outlive it. An empty line in the middle is kept,
    // so it counts towards the line totals the parsers demand; "a\r\nb\n" gives two lines, and
    // empty text gives none.
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        std::size_t end = nl == std::string_view::npos ? text.size() : nl;
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return lines;
}

// The length test must come before the copy, which reads exactly N bytes from the decoded string.
template <std::size_t N>
Result<std::array<std::uint8_t, N>> decode_exact(std::string_view line, std::string_view what) {
    auto bytes = decode_base64(line);
    if (!bytes) return fail(std::string(what) + " : " + bytes.error().message);
    if (bytes->size() != N) return fail(std::string(what) + " : longueur inattendue");
    std::array<std::uint8_t, N> out{};
    std::memcpy(out.data(), bytes->data(), N);
    return out;
}

bool has_prefix(std::string_view s, std::string_view prefix) {
    // substr shortens the count when s is shorter than the prefix, so a short line simply compares
    // unequal.
    return s.substr(0, prefix.size()) == prefix;
}

// An equal id only shows which key is meant; the Ed25519 checks do the proving. Testing it first
// turns a key mix-up into a message that names both ids.
Result<void> check_key_id(const MinisignPublicKey& key, const MinisignSignature& signature) {
    if (signature.key_id != key.key_id) {
        return fail("signature faite avec une autre clé (" + key_id_hex(signature.key_id) +
                    " au lieu de " + key_id_hex(key.key_id) + ")");
    }
    return {};
}

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
    if (auto ok = ensure_sodium(); !ok) return tl::unexpected(ok.error());
    if (text.empty()) return fail("Base64 vide");
    // Padded Base64 comes in groups of four characters, and the upper bound limits the buffer
    // allocated below.
    if (text.size() % 4 != 0 || text.size() > 64 * 1024 * 1024) return fail("Base64 invalide");
    // This is the largest possible result, three bytes for each four characters. Padding makes it
    // shorter: "QQ==" reserves 3 bytes but writes 1, hence the resize at the end.
    std::string out(text.size() / 4 * 3, '\0');
    std::size_t written = 0;
    const char* end = nullptr;
    // Because an end pointer is passed, libsodium may report success after stopping at a character
    // it cannot decode. Comparing end with the end of the text is what refuses such trailing
    // input. No characters are given to ignore, so whitespace is refused too.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                          text.size(), nullptr, &written, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return fail("Base64 invalide");
    }
    out.resize(written);
    return out;
}

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
    auto lines = split_lines(text);
    if (lines.size() != 2) return fail("clé publique : deux lignes attendues");
    if (!has_prefix(lines[0], kUntrustedPrefix) || lines[0].size() > kMaxLine) {
        return fail("clé publique : commentaire manquant");
    }
    if (lines[1].size() > kMaxLine) return fail("clé publique : ligne trop longue");
    auto raw = decode_exact<kPublicKeyBytes>(lines[1], "clé publique");
    if (!raw) return tl::unexpected(raw.error());
    // Checked before the remaining bytes are read as a key, since the tag is what gives them their
    // meaning.
    if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return fail("clé publique : algorithme inconnu");
    MinisignPublicKey key;
    std::memcpy(key.key_id.data(), raw->data() + 2, key.key_id.size());
    std::memcpy(key.key.data(), raw->data() + 10, key.key.size());
    return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
    auto lines = split_lines(text);
    if (lines.size() != 4) return fail("signature : quatre lignes attendues");
    for (auto line : lines) {
        if (line.size() > kMaxLine) return fail("signature : ligne trop longue");
    }
    if (!has_prefix(lines[0], kUntrustedPrefix)) return fail("signature : commentaire manquant");
    if (!has_prefix(lines[2], kTrustedPrefix)) {
        return fail("signature : commentaire de confiance manquant");
    }

    auto raw = decode_exact<kSignatureBytes>(lines[1], "signature");
    if (!raw) return tl::unexpected(raw.error());
    MinisignSignature sig;
    // The two tags differ only in the case of the second letter. The choice made here decides
    // whether verify_minisign() checks the data itself or its digest.
    if ((*raw)[0] == 'E' && (*raw)[1] == 'd') {
        sig.algorithm = MinisignSignature::Algorithm::Legacy;
    } else if ((*raw)[0] == 'E' && (*raw)[1] == 'D') {
        sig.algorithm = MinisignSignature::Algorithm::Prehashed;
    } else {
        return fail("signature : algorithme inconnu");
    }
    std::memcpy(sig.key_id.data(), raw->data() + 2, sig.key_id.size());
    std::memcpy(sig.signature.data(), raw->data() + 10, sig.signature.size());
    // The prefix is removed because the global signature covers only the text after it. The copy
    // lets the result outlive the input text.
    sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));

    auto global = decode_exact<64>(lines[3], "signature globale");
    if (!global) return tl::unexpected(global.error());
    sig.global_signature = *global;
    return sig;
}

Result<void> verify_trusted_comment(const MinisignPublicKey& key,
                                    const MinisignSignature& signature) {
    if (auto ok = ensure_sodium(); !ok) return ok;
    if (auto ok = check_key_id(key, signature); !ok) return ok;
    // The trusted comment is bound to this very signature.
    std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
    // The signed message is the 64 signature bytes followed directly by the comment, so a
    // 15-character comment gives 79 bytes. A comment taken from another signature therefore fails,
    // and changing the order would make every genuine one fail.
    global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                    key.key.data()) != 0) {
        return fail("signature du commentaire de confiance invalide");
    }
    return {};
}

Result<void> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                             std::span<const std::uint8_t> data) {
    if (auto ok = ensure_sodium(); !ok) return ok;
    if (auto ok = check_key_id(key, signature); !ok) return ok;

    // Starts as a failure, so only a verification call that returns 0 can lead to acceptance.
    int verified = -1;
    if (signature.algorithm == MinisignSignature::Algorithm::Prehashed) {
        // The digest must have the full 64 bytes and use no key, as the signature was made over
        // exactly that BLAKE2b-512 value.
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
        verified = crypto_sign_verify_detached(signature.signature.data(), digest.data(),
                                               digest.size(), key.key.data());
    } else {
        verified = crypto_sign_verify_detached(signature.signature.data(), data.data(), data.size(),
                                               key.key.data());
    }
    if (verified != 0) return fail("signature invalide");
    // Valid data is not enough: the comment must verify as well before the result is a success.
    return verify_trusted_comment(key, signature);
}

std::string key_id_hex(const MinisignKeyId& id) {
    // minisign prints the id as a little-endian 64-bit number.
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Walks from the last byte to the first. The test happens before the decrement, so the
    // unsigned index stops after 0 without wrapping. Bytes 01 02 03 04 05 06 07 08 print as
    // 0807060504030201.
    for (std::size_t i = id.size(); i-- > 0;) {
        out += kHex[id[i] >> 4];
        out += kHex[id[i] & 0xF];
    }
    return out;
}

}  // namespace quillet
