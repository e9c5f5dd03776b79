#include "capture/text.hpp"

#include <cstdint>
#include <optional>

namespace quillet {
namespace {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

struct Decoded {
    char32_t code;
    std::size_t length;
};

// Decodes one well-formed UTF-8 sequence at the start of `s`.
std::optional<Decoded> decode(std::string_view s) {
    if (s.empty()) return std::nullopt;
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) return Decoded{b0, 1};
    std::size_t length = 0;
    char32_t code = 0;
    char32_t minimum = 0;
    if ((b0 & 0xE0) == 0xC0) {
        length = 2, code = b0 & 0x1F, minimum = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3, code = b0 & 0x0F, minimum = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4, code = b0 & 0x07, minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    if (s.size() < length) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        code = (code << 6) | (b & 0x3F);
    }
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return std::nullopt;
    }
    return Decoded{code, length};
}

// Length of the white-space character that ends `s`, or 0.
std::size_t trailing_white_space(std::string_view s) {
    // A character is at most four bytes: find where the last one starts.
    for (std::size_t length = 1; length <= 4 && length <= s.size(); ++length) {
        const auto lead = static_cast<unsigned char>(s[s.size() - length]);
        if ((lead & 0xC0) == 0x80) continue;
        const auto decoded = decode(s.substr(s.size() - length));
        if (decoded && decoded->length == length && is_white_space(decoded->code)) return length;
        return 0;
    }
    return 0;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::string_view trim_unicode_white_space(std::string_view text) {
    while (!text.empty()) {
        const auto decoded = decode(text);
        if (!decoded || !is_white_space(decoded->code)) break;
        text.remove_prefix(decoded->length);
    }
    while (const std::size_t length = trailing_white_space(text)) text.remove_suffix(length);
    return text;
}

std::string sanitize_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        if (const auto decoded = decode(bytes)) {
            out.append(bytes.substr(0, decoded->length));
            bytes.remove_prefix(decoded->length);
        } else {
            append_utf8(out, 0xFFFD);
            bytes.remove_prefix(1);
        }
    }
    return out;
}

std::string_view cut_at_nul(std::string_view text) { return text.substr(0, text.find('\0')); }

std::string latin1_to_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const char byte : bytes) append_utf8(out, static_cast<unsigned char>(byte));
    return out;
}

}  // namespace quillet
