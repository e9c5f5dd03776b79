#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "services/update_minisign.hpp"

namespace quillet {
namespace {

std::string fixture(const std::string& name) {
    std::string text = test::fixture(name);
    EXPECT_FALSE(text.empty()) << name;
    return text;
}

std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string join(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

// Flips one bit of the byte at `index` of the Base64 payload of `line`,
// re-encoding it, so that only the decoded content changes.
std::string flip_in_base64(const std::string& line, std::size_t index) {
    auto raw = decode_base64(line);
    EXPECT_TRUE(raw);
    std::string data = *raw;
    data[index] = static_cast<char>(data[index] ^ 0x01);
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < data.size(); i += 3) {
        unsigned n = (static_cast<unsigned char>(data[i]) << 16) |
                     (static_cast<unsigned char>(data[i + 1]) << 8) |
                     static_cast<unsigned char>(data[i + 2]);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    if (data.size() - i == 1) {
        unsigned n = static_cast<unsigned char>(data[i]) << 16;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += "==";
    } else if (data.size() - i == 2) {
        unsigned n = (static_cast<unsigned char>(data[i]) << 16) |
                     (static_cast<unsigned char>(data[i + 1]) << 8);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

class MinisignTest : public testing::Test {
protected:
    void SetUp() override {
        auto k = parse_minisign_public_key(fixture("test.pub"));
        ASSERT_TRUE(k) << k.error().message;
        key = *k;
        package = bytes(fixture("package.bin"));
    }

    Result<void> verify_text(const std::string& signature_text,
                             const std::vector<std::uint8_t>& data) {
        auto sig = parse_minisign_signature(signature_text);
        if (!sig) return tl::unexpected(sig.error());
        return verify_minisign(key, *sig, data);
    }

    MinisignPublicKey key;
    std::vector<std::uint8_t> package;
};

TEST_F(MinisignTest, AcceptsPrehashedAndLegacySignatures) {
    auto prehashed = parse_minisign_signature(fixture("package.bin.minisig"));
    ASSERT_TRUE(prehashed) << prehashed.error().message;
    EXPECT_EQ(prehashed->algorithm, MinisignSignature::Algorithm::Prehashed);
    EXPECT_EQ(prehashed->trusted_comment, "timestamp:1765692000\tfile:package.bin\tprehashed");
    auto ok = verify_minisign(key, *prehashed, package);
    EXPECT_TRUE(ok) << ok.error().message;

    auto legacy = parse_minisign_signature(fixture("package.bin.legacy.minisig"));
    ASSERT_TRUE(legacy) << legacy.error().message;
    EXPECT_EQ(legacy->algorithm, MinisignSignature::Algorithm::Legacy);
    ok = verify_minisign(key, *legacy, package);
    EXPECT_TRUE(ok) << ok.error().message;
}

TEST_F(MinisignTest, KeyIdMatchesTheToolsDisplay) {
    // The tool writes the id in the key file's comment.
    EXPECT_NE(fixture("test.pub").find(key_id_hex(key.key_id)), std::string::npos);
}

TEST_F(MinisignTest, RefusesAFlippedByteAnywhereInThePackage) {
    for (const char* name : {"package.bin.minisig", "package.bin.legacy.minisig"}) {
        const std::string sig = fixture(name);
        for (std::size_t i : {std::size_t{0}, package.size() / 2, package.size() - 1}) {
            auto tampered = package;
            tampered[i] ^= 0x80;
            EXPECT_FALSE(verify_text(sig, tampered)) << name << " byte " << i;
        }
        auto longer = package;
        longer.push_back('\n');
        EXPECT_FALSE(verify_text(sig, longer)) << name;
        auto shorter = package;
        shorter.pop_back();
        EXPECT_FALSE(verify_text(sig, shorter)) << name;
    }
}

TEST_F(MinisignTest, RefusesAFlippedByteInEachPartOfTheSignature) {
    for (const char* name : {"package.bin.minisig", "package.bin.legacy.minisig"}) {
        const auto lines = lines_of(fixture(name));
        ASSERT_EQ(lines.size(), 4u);
        ASSERT_TRUE(verify_text(join(lines), package));

        // Line 2 holds algorithm (0-1), key id (2-9) and signature (10-73).
        for (std::size_t i : {std::size_t{0}, std::size_t{1}, std::size_t{5}, std::size_t{10},
                              std::size_t{40}, std::size_t{73}}) {
            auto tampered = lines;
            tampered[1] = flip_in_base64(lines[1], i);
            EXPECT_FALSE(verify_text(join(tampered), package)) << name << " signature byte " << i;
        }
        // The trusted comment: one character changed, added or removed.
        auto tampered = lines;
        tampered[2].back() = static_cast<char>(tampered[2].back() ^ 0x01);
        EXPECT_FALSE(verify_text(join(tampered), package)) << name << " trusted comment";
        tampered = lines;
        tampered[2] += " ";
        EXPECT_FALSE(verify_text(join(tampered), package)) << name << " trusted comment";
        // Its global signature.
        for (std::size_t i : {std::size_t{0}, std::size_t{31}, std::size_t{63}}) {
            tampered = lines;
            tampered[3] = flip_in_base64(lines[3], i);
            EXPECT_FALSE(verify_text(join(tampered), package)) << name << " global byte " << i;
        }
    }
}

TEST_F(MinisignTest, TheTrustedCommentIsJudgedWithoutThePackage) {
    const auto lines = lines_of(fixture("package.bin.0.5.0.minisig"));
    auto sig = parse_minisign_signature(join(lines));
    ASSERT_TRUE(sig);
    EXPECT_EQ(sig->trusted_comment, "quillet 0.5.0 linux-x86_64");
    auto ok = verify_trusted_comment(key, *sig);
    EXPECT_TRUE(ok) << ok.error().message;

    // Another version written over a valid signature.
    auto tampered = lines;
    tampered[2] = "trusted comment: quillet 9.0.0 linux-x86_64";
    auto forged = parse_minisign_signature(join(tampered));
    ASSERT_TRUE(forged);
    EXPECT_FALSE(verify_trusted_comment(key, *forged));
    // A comment signed under another key, or checked against one.
    auto other = parse_minisign_signature(fixture("package.bin.other.minisig"));
    ASSERT_TRUE(other);
    EXPECT_FALSE(verify_trusted_comment(key, *other));
    auto other_key = parse_minisign_public_key(fixture("other.pub"));
    ASSERT_TRUE(other_key);
    MinisignPublicKey same_id = *other_key;
    same_id.key_id = key.key_id;
    EXPECT_FALSE(verify_trusted_comment(same_id, *sig));
}

TEST_F(MinisignTest, TheUntrustedCommentIsNotSigned) {
    auto lines = lines_of(fixture("package.bin.minisig"));
    lines[0] = "untrusted comment: anything at all";
    EXPECT_TRUE(verify_text(join(lines), package));
}

TEST_F(MinisignTest, RefusesASignatureFromAnotherKey) {
    auto sig = parse_minisign_signature(fixture("package.bin.other.minisig"));
    ASSERT_TRUE(sig);
    auto result = verify_minisign(key, *sig, package);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message.find("autre clé"), std::string::npos);

    // Same key bytes but another id: still refused.
    auto other_key = parse_minisign_public_key(fixture("other.pub"));
    ASSERT_TRUE(other_key);
    auto own = parse_minisign_signature(fixture("package.bin.minisig"));
    ASSERT_TRUE(own);
    MinisignPublicKey renamed = key;
    renamed.key_id = other_key->key_id;
    EXPECT_FALSE(verify_minisign(renamed, *own, package));
    // And the other key itself does not verify our signature.
    EXPECT_FALSE(verify_minisign(*other_key, *own, package));
}

TEST(MinisignParseTest, RefusesMalformedSignatures) {
    const auto good = lines_of(fixture("package.bin.minisig"));
    auto with = [&](std::size_t index, std::string line) {
        auto copy = good;
        copy[index] = std::move(line);
        return join(copy);
    };
    const std::string cases[] = {
        "",
        "\n\n\n\n",
        join({good[0], good[1], good[2]}),
        join({good[0], good[1], good[2], good[3], good[3]}),
        with(0, "comment: missing the word"),
        with(2, "untrusted comment: not the trusted one"),
        with(1, good[1].substr(0, good[1].size() - 4)),             // too short
        with(1, good[1] + "AAAA"),                                  // too long
        with(1, good[1].substr(0, 10) + "!" + good[1].substr(11)),  // not Base64
        with(1, good[1] + " "),
        with(1,
             "RXTzcIee4CWUUuoZBJz/zU26AiNhhf6f6F/irc/"
             "CmvXK4d76XFWR734pcpil5t52+CNvwEimpFDoHDXneHYAzY/"
             "aRoa9E6GBJQ0="),  // unknown algorithm
        with(3, good[3].substr(4)),
        with(3, ""),
        with(1, std::string(100000, 'A')),
        std::string("untrusted comment: x\n\0\0\0\n", 24),
    };
    for (const auto& text : cases) {
        EXPECT_FALSE(parse_minisign_signature(text)) << testing::PrintToString(text);
    }
}

TEST(MinisignParseTest, RefusesMalformedPublicKeys) {
    const auto good = lines_of(fixture("test.pub"));
    ASSERT_EQ(good.size(), 2u);
    ASSERT_TRUE(parse_minisign_public_key(join(good)));
    ASSERT_TRUE(parse_minisign_public_key(good[0] + "\r\n" + good[1] + "\r\n"));
    const std::string cases[] = {
        "",
        good[1],                             // the key line alone
        join({good[1], good[0]}),            // swapped
        join({good[0], good[1], good[1]}),   // extra line
        join({"untrusted: x", good[1]}),     // wrong comment
        join({good[0], good[1].substr(1)}),  // truncated
        join({good[0], good[1] + "AAAA"}),   // too long
        join({good[0], "RXTzcIee4CWUUiUUdb1dzZ3cMHntnucL0I2XYpFcEC1aqq3PmP5Uss2h"}),  // algorithm
        join({good[0], std::string(56, '=')}),
    };
    for (const auto& text : cases) {
        EXPECT_FALSE(parse_minisign_public_key(text)) << testing::PrintToString(text);
    }
}

TEST(Base64Test, DecodesStrictly) {
    EXPECT_EQ(decode_base64("cXVpbGxldA=="), "quillet");
    EXPECT_FALSE(decode_base64(""));
    EXPECT_FALSE(decode_base64("cXVpbGxldA"));     // no padding
    EXPECT_FALSE(decode_base64("cXVp bGxldA=="));  // whitespace
    EXPECT_FALSE(decode_base64("cXVpbGxldA=\n"));
    EXPECT_FALSE(decode_base64("cXVpbGxl_A=="));  // URL alphabet
}

}  // namespace
}  // namespace quillet
