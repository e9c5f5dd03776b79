#include "bridge/router.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quillet {
namespace {

// Records the one answer a call gets.
struct Answer {
    std::optional<Result<Json>> value;
    int count = 0;
    Reply reply() {
        return [this](Result<Json> r) {
            value = std::move(r);
            ++count;
        };
    }
};

class RouterTest : public ::testing::Test {
protected:
    void SetUp() override {
        router.add("echo", Permission::program(), [this](const Json& args, Reply reply) {
            ran.push_back("echo");
            reply(args);
        });
        router.add("store.get", Permission::allowed(), [this](const Json&, Reply reply) {
            ran.push_back("store.get");
            reply(Json("value"));
        });
        router.add("dialog.message", Permission::denied(), [this](const Json&, Reply reply) {
            ran.push_back("dialog.message");
            reply(Json(nullptr));
        });
        router.add("http.fetch", Permission::scoped([](const Json& args) -> Result<void> {
                       if (args.value("url", "") != "https://ok") return fail("outside the scope");
                       return {};
                   }),
                   [this](const Json&, Reply reply) {
                       ran.push_back("http.fetch");
                       reply(Json(nullptr));
                   });
    }

    Answer call(std::string_view name, const Json& args = Json::object()) {
        Answer answer;
        router.dispatch(name, args, answer.reply());
        EXPECT_EQ(answer.count, 1) << name;
        return answer;
    }

    Router router;
    std::vector<std::string> ran;
};

TEST_F(RouterTest, RunsTheNamedCommandWithItsArguments) {
    auto answer = call("echo", {{"a", 1}});
    ASSERT_TRUE(answer.value->has_value());
    EXPECT_EQ(**answer.value, (Json{{"a", 1}}));
    EXPECT_EQ(ran, std::vector<std::string>{"echo"});
}

TEST_F(RouterTest, NullArgumentsArriveAsAnEmptyObject) {
    auto answer = call("echo", nullptr);
    EXPECT_EQ(**answer.value, Json::object());
}

TEST_F(RouterTest, NamesCompareExactlyAndCaseSensitively) {
    for (std::string_view name :
         {"Echo", "ECHO", "echo ", " echo", "ech", "echoo", "", "store.GET"}) {
        auto answer = call(name);
        ASSERT_FALSE(answer.value->has_value()) << name;
        EXPECT_EQ(answer.value->error().message, "command " + std::string(name) + " not found");
    }
    EXPECT_TRUE(ran.empty());
    EXPECT_TRUE(router.contains("echo"));
    EXPECT_FALSE(router.contains("Echo"));
}

TEST_F(RouterTest, RefusedCommandsDoNothing) {
    auto denied = call("dialog.message");
    ASSERT_FALSE(denied.value->has_value());
    EXPECT_EQ(denied.value->error().message, "command dialog.message not allowed");

    auto out_of_scope = call("http.fetch", {{"url", "https://elsewhere"}});
    ASSERT_FALSE(out_of_scope.value->has_value());
    EXPECT_EQ(out_of_scope.value->error().message,
              "command http.fetch not allowed: outside the scope");
    EXPECT_TRUE(ran.empty());

    EXPECT_TRUE(call("http.fetch", {{"url", "https://ok"}}).value->has_value());
    EXPECT_TRUE(call("store.get").value->has_value());
    EXPECT_EQ(ran, (std::vector<std::string>{"http.fetch", "store.get"}));
}

TEST_F(RouterTest, ArgumentsThatAreNotAnObjectAreRefused) {
    for (const Json& args : {Json::array({1}), Json("x"), Json(3)}) {
        auto answer = call("echo", args);
        EXPECT_FALSE(answer.value->has_value()) << args.dump();
    }
    EXPECT_TRUE(ran.empty());
}

TEST(ArgumentHelpers, ErrorsNameTheArgumentAndTheCommand) {
    struct Case {
        Json args;
        bool ok;
    };
    const Case cases[] = {
        {Json{{"text", "hi"}}, true},     {Json{{"text", ""}}, true},
        {Json::object(), false},          {Json{{"text", 12}}, false},
        {Json{{"text", nullptr}}, false}, {Json{{"Text", "hi"}}, false},
        {Json{{"text", {1}}}, false},
    };
    for (const auto& c : cases) {
        auto text = string_arg(c.args, "text", "replace_selection");
        EXPECT_EQ(text.has_value(), c.ok) << c.args.dump();
        if (!text) {
            EXPECT_NE(text.error().message.find("`text`"), std::string::npos);
            EXPECT_NE(text.error().message.find("`replace_selection`"), std::string::npos);
        }
    }
    EXPECT_EQ(bool_arg(Json{{"on", true}}, "on", "c").value(), true);
    EXPECT_FALSE(bool_arg(Json{{"on", "true"}}, "on", "c"));
    EXPECT_EQ(optional_string_arg(Json::object(), "p", "c").value(), std::nullopt);
    EXPECT_EQ(optional_string_arg(Json{{"p", nullptr}}, "p", "c").value(), std::nullopt);
    EXPECT_EQ(optional_string_arg(Json{{"p", "x"}}, "p", "c").value(), "x");
    EXPECT_FALSE(optional_string_arg(Json{{"p", 1}}, "p", "c"));
}

}  // namespace
}  // namespace quillet
