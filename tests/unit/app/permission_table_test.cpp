#include "app/permission_table.hpp"

#include <gtest/gtest.h>

#include "fake_host.hpp"

namespace quillet {
namespace {

using testing::Answer;

TEST(PermissionTable, RefusesWhatThePageMayNotDo) {
    const auto config = testing::test_config();
    for (std::string_view command :
         {"dialog.message", "dialog.ask", "dialog.confirm", "dialog.open", "fs.read_text_file",
          "fs.read_file", "fs.read_dir", "fs.remove", "process.exit", "opener.open_path",
          "shortcut.register", "shortcut.unregister", "some.future_operation", "replace_selection",
          "clipboard.read_text", "clipboard.write_text"}) {
        EXPECT_EQ(permission_for(command, config).access, Permission::Access::Denied) << command;
    }
    for (std::string_view command :
         {"app.info", "opener.open_url", "http.fetch", "http.read_body", "http.cancel",
          "dialog.save", "fs.write_text_file", "store.load", "store.set", "store.delete",
          "store.save", "process.restart", "autostart.enable", "autostart.is_enabled",
          "updater.check", "updater.download_and_install", "credentials.get_api_key"}) {
        EXPECT_EQ(permission_for(command, config).access, Permission::Access::Allowed) << command;
    }
}

TEST(PermissionTable, RefusedOperationsNeverRun) {
    const auto config = testing::test_config();
    Router router;
    int runs = 0;
    for (const char* command :
         {"dialog.message", "fs.read_text_file", "process.exit", "fs.write_text_file"}) {
        add_service_command(router, config, command, [&runs](const Json&, Reply reply) {
            ++runs;
            reply(Json(nullptr));
        });
    }
    for (const char* command : {"dialog.message", "fs.read_text_file", "process.exit"}) {
        Answer answer;
        router.dispatch(command, Json{{"path", "/etc/passwd"}}, answer.reply());
        EXPECT_EQ(answer.error(), "command " + std::string(command) + " not allowed");
    }
    EXPECT_EQ(runs, 0);
    Answer allowed;
    router.dispatch("fs.write_text_file",
                    Json{{"path", testing::abs_path("/tmp/x")}, {"contents", ""}}, allowed.reply());
    EXPECT_TRUE(allowed.ok());
    EXPECT_EQ(runs, 1);
}

TEST(PermissionTable, HttpRequestsStayUnderTheOpenAiOrigin) {
    const auto config = testing::test_config();
    Router router;
    int runs = 0;
    add_service_command(router, config, "http.fetch", [&runs](const Json&, Reply reply) {
        ++runs;
        reply(Json(nullptr));
    });
    struct Case {
        Json args;
        bool allowed;
    };
    const Case cases[] = {
        {Json{{"url", "https://api.openai.com/v1/chat/completions"}}, true},
        {Json{{"url", "https://API.openai.com:443/v1/models"}}, true},
        {Json{{"url", "http://api.openai.com/v1/chat/completions"}}, false},
        {Json{{"url", "https://api.openai.com:8443/v1"}}, false},
        {Json{{"url", "https://api.openai.com.evil.example/v1"}}, false},
        {Json{{"url", "https://api.openai.com@evil.example/v1"}}, false},
        {Json{{"url", "https://evil.example/?https://api.openai.com"}}, false},
        {Json{{"url", "http://127.0.0.1:9/"}}, false},
        {Json{{"url", 5}}, false},
        {Json::object(), false},
    };
    int expected_runs = 0;
    for (const auto& c : cases) {
        Answer answer;
        router.dispatch("http.fetch", c.args, answer.reply());
        EXPECT_EQ(answer.ok(), c.allowed) << c.args.dump();
        if (c.allowed) ++expected_runs;
    }
    EXPECT_EQ(runs, expected_runs);
}

}  // namespace
}  // namespace quillet
