#include "bridge/bridge_key.hpp"

#include <string>

#include <gtest/gtest.h>

namespace quillet {
namespace {

constexpr std::string_view kZ85Alphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

TEST(BridgeKey, IsTwentyZ85CharactersAndFreshEachRun) {
    auto first = BridgeKey::generate();
    auto second = BridgeKey::generate();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->text().size(), 20u);
    EXPECT_EQ(first->text().find_first_not_of(kZ85Alphabet), std::string::npos);
    EXPECT_NE(first->text(), second->text());
}

TEST(BridgeKey, MatchesOnlyItsOwnText) {
    auto key = BridgeKey::generate();
    ASSERT_TRUE(key);
    const std::string text = key->text();
    EXPECT_TRUE(key->matches(text));
    std::string altered = text;
    altered.back() = altered.back() == '0' ? '1' : '0';
    for (const std::string& other : {std::string(), text.substr(0, 19), text + "0", altered}) {
        EXPECT_FALSE(key->matches(other)) << other.size();
    }
}

TEST(BridgeKey, AMovedFromKeyMatchesNothing) {
    auto key = BridgeKey::generate();
    ASSERT_TRUE(key);
    const std::string text = key->text();
    BridgeKey moved = std::move(*key);
    EXPECT_TRUE(moved.matches(text));
    EXPECT_FALSE(key->matches(text));  // NOLINT(bugprone-use-after-move): the point of the test
    EXPECT_FALSE(key->matches(""));
}

}  // namespace
}  // namespace quillet
