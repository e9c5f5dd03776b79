#include "capture/text.hpp"

#include <gtest/gtest.h>

namespace quillet {
namespace {

TEST(TrimUnicodeWhiteSpace, Table) {
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    const Case cases[] = {
        {"", ""},
        {"  mot\n", "mot"},
        {"\t\n\v\f\r mot \r\n", "mot"},
        {"\u0085\u00a0\u1680mot\u2000\u200a\u2028\u2029\u202f\u205f\u3000", "mot"},
        {"\u200bmot\ufeff", "\u200bmot\ufeff"},  // not White_Space
        {"a b", "a b"},
        {" \u00a0 ", ""},
        {"é", "é"},
        {"\xe2\x80", "\xe2\x80"},  // a truncated sequence is kept as it is
    };
    for (const auto& c : cases) EXPECT_EQ(trim_unicode_white_space(c.in), c.out) << c.in;
}

TEST(SanitizeUtf8, Table) {
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    const Case cases[] = {
        {"déjà 🦊", "déjà 🦊"},
        {"a\xff"
         "b",
         "a\ufffd"
         "b"},
        {"\xc3", "\ufffd"},
        {"\xc0\xaf", "\ufffd\ufffd"},                      // overlong
        {"\xed\xa0\x80", "\ufffd\ufffd\ufffd"},            // surrogate
        {"\xf4\x90\x80\x80", "\ufffd\ufffd\ufffd\ufffd"},  // beyond U+10FFFF
    };
    for (const auto& c : cases) EXPECT_EQ(sanitize_utf8(c.in), c.out);
}

TEST(CutAtNul, Table) {
    using namespace std::string_view_literals;
    EXPECT_EQ(cut_at_nul("avant\0après"sv), "avant");
    EXPECT_EQ(cut_at_nul("\0x"sv), "");
    EXPECT_EQ(cut_at_nul("sans"sv), "sans");
}

TEST(Latin1ToUtf8, Table) {
    EXPECT_EQ(latin1_to_utf8("caf\xe9 \xa0"), "café \u00a0");
    EXPECT_EQ(latin1_to_utf8("abc"), "abc");
}

}  // namespace
}  // namespace quillet
