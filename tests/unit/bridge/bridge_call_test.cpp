#include "bridge/bridge_call.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillet {
namespace {

class BridgeCallTest : public ::testing::Test {
protected:
    BridgeKey key = BridgeKey::generate().value();
};

TEST_F(BridgeCallTest, TakesTheCommandAndItsArguments) {
    auto call = parse_bridge_call(
        {{"key", key.text()}, {"cmd", "replace_selection"}, {"args", {{"text", "x"}}}}, key);
    ASSERT_TRUE(call) << call.error().message;
    EXPECT_EQ(call->command, "replace_selection");
    EXPECT_EQ(call->args, (Json{{"text", "x"}}));
}

TEST_F(BridgeCallTest, AbsentOrNullArgumentsBecomeAnEmptyObject) {
    for (const Json& message : {Json{{"key", key.text()}, {"cmd", "c"}},
                                Json{{"key", key.text()}, {"cmd", "c"}, {"args", nullptr}}}) {
        auto call = parse_bridge_call(message, key);
        ASSERT_TRUE(call);
        EXPECT_EQ(call->args, Json::object());
    }
}

TEST_F(BridgeCallTest, RefusesCallsWithoutTheRightKey) {
    const Json cases[] = {
        Json{{"cmd", "get_openai_env_key"}},
        Json{{"key", nullptr}, {"cmd", "get_openai_env_key"}},
        Json{{"key", 42}, {"cmd", "get_openai_env_key"}},
        Json{{"key", ""}, {"cmd", "get_openai_env_key"}},
        Json{{"key", "00000000000000000000"}, {"cmd", "get_openai_env_key"}},
        Json{{"key", key.text() + " "}, {"cmd", "get_openai_env_key"}},
    };
    for (const auto& message : cases) {
        auto call = parse_bridge_call(message, key);
        ASSERT_FALSE(call) << message.dump();
        EXPECT_EQ(call.error().message, "bridge call refused: invalid bridge key");
        EXPECT_EQ(call.error().message.find(key.text()), std::string::npos);
    }
}

TEST_F(BridgeCallTest, RefusesMalformedCalls) {
    const Json cases[] = {
        Json("text"),
        Json::array({key.text(), "cmd"}),
        Json{{"key", key.text()}},
        Json{{"key", key.text()}, {"cmd", 3}},
        Json{{"key", key.text()}, {"cmd", "c"}, {"args", Json::array({1})}},
        Json{{"key", key.text()}, {"cmd", "c"}, {"args", "text"}},
    };
    for (const auto& message : cases)
        EXPECT_FALSE(parse_bridge_call(message, key)) << message.dump();
}

// `levels` nested arrays as the value of args.value: the message itself nests
// levels + 2 deep.
std::string message_with_depth(const BridgeKey& key, std::size_t levels) {
    return R"({"key":")" + key.text() + R"(","cmd":"store.set","args":{"value":)" +
           std::string(levels, '[') + std::string(levels, ']') + "}}";
}

TEST_F(BridgeCallTest, BoundsTheNestingOfArgumentsWhileParsing) {
    auto deepest = parse_bridge_message(message_with_depth(key, 254), key);
    ASSERT_TRUE(deepest) << deepest.error().message;
    EXPECT_TRUE(deepest->args["value"].is_array());

    // One level more, and far more (a value that deep would overflow the stack
    // when copied or destroyed recursively).
    for (std::size_t levels : {std::size_t{255}, std::size_t{200000}}) {
        auto call = parse_bridge_message(message_with_depth(key, levels), key);
        ASSERT_FALSE(call) << levels;
        EXPECT_EQ(call.error().message,
                  "invalid args for command store.set: nested more than 256 levels deep");
    }
    // The key is still checked first, and broken text stays a malformed message.
    auto wrong_key =
        parse_bridge_message(message_with_depth(BridgeKey::generate().value(), 200000), key);
    ASSERT_FALSE(wrong_key);
    EXPECT_EQ(wrong_key.error().message, "bridge call refused: invalid bridge key");
    auto broken = parse_bridge_message(std::string(200000, '['), key);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().message, "bridge call refused: malformed message");
}

}  // namespace
}  // namespace quillet
