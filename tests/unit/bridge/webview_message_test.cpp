#include "bridge/webview_message.hpp"

#include <gtest/gtest.h>

namespace quillet {
namespace {

TEST(WebMessageId, AcceptsOnlyWholeNumbersThePageCanHoldExactly) {
    const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
        {R"({"id":1})", 1},
        {R"({"id":9007199254740991})", 9007199254740991u},
        {R"({"id":9007199254740992})", std::nullopt},
        {R"({"id":0})", std::nullopt},
        {R"({"id":-3})", std::nullopt},
        {R"({"id":1.5})", std::nullopt},
        {R"({"id":"1"})", std::nullopt},
        {R"({"id":null})", std::nullopt},
        {R"({"cmd":"x"})", std::nullopt},
        {R"([1])", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(web_message_id(Json::parse(text)), expected) << text;
    }
}

TEST(WebReplyMessage, CarriesTheResultAsTextAndErrorsAsMessages) {
    const auto ok = Json::parse(web_reply_message(7, Json{{"a", "</script><b>"}}));
    EXPECT_EQ(ok.at("kind"), "reply");
    EXPECT_EQ(ok.at("id"), 7);
    ASSERT_TRUE(ok.at("value").is_string());
    EXPECT_EQ(Json::parse(ok.at("value").get<std::string>()), (Json{{"a", "</script><b>"}}));
    EXPECT_FALSE(ok.contains("error"));

    const auto refused = Json::parse(web_reply_message(8, fail("bridge call refused")));
    EXPECT_EQ(refused.at("error"), "bridge call refused");
    EXPECT_FALSE(refused.contains("value"));

    // Bytes that are not UTF-8 in a host string do not break the message.
    const auto odd = Json::parse(web_reply_message(9, Json(std::string("a\xff"))));
    EXPECT_TRUE(odd.at("value").is_string());
}

TEST(WebEventMessage, CarriesThePayloadAsJsonText) {
    const auto event =
        Json::parse(web_event_message("rewrite-request", OrderedJson{{"text", "x\"); alert(1"}}));
    EXPECT_EQ(event.at("kind"), "event");
    EXPECT_EQ(event.at("event"), "rewrite-request");
    EXPECT_EQ(Json::parse(event.at("payload").get<std::string>()).at("text"), "x\"); alert(1");
}

}  // namespace
}  // namespace quillet
