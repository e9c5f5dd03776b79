// libFuzzer target for the parsers that read what an update server sends: the
// manifest, the minisign signature (and the public key, a build setting).
// The first byte chooses the parser; the rest is its input.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "services/update_manifest.hpp"
#include "services/update_minisign.hpp"
#include "services/update_release.hpp"
#include "services/update_version.hpp"

using namespace quillet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::vector<std::string> targets = {"linux-x86_64-bin", "linux-x86_64"};
    switch (data[0] % 5) {
        case 0: {
            auto manifest = parse_update_manifest(text);
            if (manifest) {
                (void)select_update_package(*manifest, targets);
                (void)compare_precedence(manifest->version, manifest->version);
            }
            break;
        }
        case 1: {
            auto signature = parse_minisign_signature(text);
            if (signature) {
                MinisignPublicKey key;
                key.key_id = signature->key_id;  // reach the signature checks
                std::span<const std::uint8_t> payload(data, size);
                (void)verify_minisign(key, *signature, payload);
                (void)parse_signed_release(signature->trusted_comment);
            }
            break;
        }
        case 2:
            (void)parse_minisign_public_key(text);
            break;
        case 3: {
            // The manifest's signature member: Base64 of a signature file.
            auto decoded = decode_base64(text);
            if (decoded) (void)parse_minisign_signature(*decoded);
            break;
        }
        case 4: {
            auto half = text.size() / 2;
            auto a = parse_semver(text.substr(0, half));
            auto b = parse_semver(text.substr(half));
            if (a && b) (void)compare_precedence(*a, *b);
            break;
        }
    }
    return 0;
}
