#include "bridge/bridge_call.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace quillet
