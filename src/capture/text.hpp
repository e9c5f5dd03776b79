#pragma once

#include <string>
#include <string_view>

namespace quillet {

// Removes characters with the Unicode White_Space property from both ends of
// a UTF-8 text (tab to carriage return, space, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
std::string_view trim_unicode_white_space(std::string_view text);

// Makes `bytes` valid UTF-8: each invalid or truncated sequence, surrogate or
// overlong form becomes U+FFFD. Valid input comes back unchanged.
std::string sanitize_utf8(std::string_view bytes);

// The part of `text` before its first NUL character (all of it without one).
std::string_view cut_at_nul(std::string_view text);

// ISO 8859-1 bytes to UTF-8.
std::string latin1_to_utf8(std::string_view bytes);

}  // namespace quillet
