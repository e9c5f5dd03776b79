#include "app/commands/program_commands.hpp"

#include <gtest/gtest.h>

#include "app/environment.hpp"
#include "fake_host.hpp"

namespace quillet {
namespace {

using testing::Answer;

class ProgramCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto clip = std::make_unique<testing::RecordingClipboard>();
        auto keys = std::make_unique<testing::RecordingInjector>();
        clipboard = clip.get();
        injector = keys.get();
        services.clipboard = std::move(clip);
        services.injector = std::move(keys);
        register_program_commands(router, app);
    }
    void TearDown() override { set_environment_variable("OPENAI_API_KEY", std::nullopt); }

    Answer call(std::string_view name, const Json& args = Json::object()) {
        Answer answer;
        router.dispatch(name, args, answer.reply());
        EXPECT_EQ(answer.count, 1) << name;
        return answer;
    }

    testing::FakeShell shell;
    Services services;
    AppConfig config = testing::test_config();
    App app{shell, services, config};
    Router router;
    testing::RecordingClipboard* clipboard = nullptr;
    testing::RecordingInjector* injector = nullptr;
};

TEST_F(ProgramCommandsTest, EnvKeyIsTrimmedOrNull) {
    struct Case {
        const char* raw;
        Json answer;
    };
    const Case cases[] = {
        {nullptr, nullptr}, {"   ", nullptr}, {"\n\t", nullptr}, {" sk-live-1 \r\n", "sk-live-1"},
        {"sk-2", "sk-2"},
    };
    for (const auto& c : cases) {
        set_environment_variable("OPENAI_API_KEY",
                                 c.raw ? std::optional<std::string>(c.raw) : std::nullopt);
        auto answer = call("get_openai_env_key");
        ASSERT_TRUE(answer.ok());
        EXPECT_EQ(**answer.value, c.answer) << (c.raw ? c.raw : "(unset)");
    }
}

TEST_F(ProgramCommandsTest, AccessibilityAnswersAreConstant) {
    for (int i = 0; i < 2; ++i) {
        auto trusted = call("is_accessibility_trusted");
        ASSERT_TRUE(trusted.ok());
        EXPECT_EQ(**trusted.value, Json(true));
        auto opened = call("open_accessibility_settings");
        ASSERT_TRUE(opened.ok());
        EXPECT_EQ(**opened.value, Json(nullptr));
    }
    EXPECT_TRUE(injector->sent.empty());
    EXPECT_TRUE(clipboard->writes.empty());
}

TEST_F(ProgramCommandsTest, NamesDifferingOnlyInCaseAreNotFound) {
    for (std::string_view name :
         {"Replace_Selection", "REPLACE_SELECTION", "Get_openai_env_key",
          "is_accessibility_Trusted", "replace_selection\n", "replaceSelection"}) {
        auto answer = call(name, {{"text", "x"}});
        EXPECT_EQ(answer.error(), "command " + std::string(name) + " not found");
    }
    EXPECT_TRUE(clipboard->writes.empty());
    EXPECT_TRUE(injector->sent.empty());
}

TEST_F(ProgramCommandsTest, ReplaceSelectionChecksItsArgumentBeforeTouchingAnything) {
    for (const Json& args : {Json::object(), Json{{"text", 42}}, Json{{"text", nullptr}},
                             Json{{"text", {"a"}}}, Json{{"Text", "x"}}}) {
        auto answer = call("replace_selection", args);
        ASSERT_FALSE(answer.ok()) << args.dump();
        EXPECT_NE(answer.error().find("`text`"), std::string::npos) << answer.error();
        EXPECT_NE(answer.error().find("`replace_selection`"), std::string::npos) << answer.error();
    }
    EXPECT_TRUE(clipboard->writes.empty());
    EXPECT_TRUE(injector->sent.empty());
}

TEST_F(ProgramCommandsTest, ReplaceSelectionPastesTheTextUnchanged) {
    for (std::string text : {std::string(""), std::string("  deux\nlignes \n")}) {
        auto answer = call("replace_selection", {{"text", text}});
        ASSERT_TRUE(answer.ok()) << answer.error();
        EXPECT_EQ(**answer.value, Json(nullptr));
        EXPECT_EQ(clipboard->writes.back(), text);
    }
    // Ctrl+V went out once per call.
    const auto v_downs = std::count_if(
        injector->sent.begin(), injector->sent.end(),
        [](const KeyEvent& e) { return e.down && e.key == InjectedKey::of_letter('v'); });
    EXPECT_EQ(v_downs, 2);
}

}  // namespace
}  // namespace quillet
