#include "app/api_endpoint.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../services/mem_fs.hpp"
#include "app/commands/endpoint_commands.hpp"
#include "app/environment.hpp"
#include "app/permission_table.hpp"
#include "app/commands/program_commands.hpp"
#include "fake_host.hpp"
#include "services/kv_store.hpp"
#include "services/origin_confirmation.hpp"
#include "services/worker_pool.hpp"

namespace quillet {
namespace {

using testing::Answer;

TEST(EndpointBase, HttpsAnywhereHttpOnlyOnLoopbackAndNoPath) {
    struct Case {
        const char* url;
        const char* origin;  // nullptr: refused
    };
    const Case cases[] = {
        {"http://localhost:11434", "http://localhost:11434"},
        {"http://127.0.0.1:1234/", "http://127.0.0.1:1234"},
        {"http://[::1]:8080", "http://[::1]:8080"},
        {"https://gateway.example.com", "https://gateway.example.com"},
        {"https://10.1.2.3:8443", "https://10.1.2.3:8443"},
        {"HTTP://LOCALHOST:11434", "http://localhost:11434"},
        {"http://192.168.1.20:11434", nullptr},
        {"http://127.attacker.example", nullptr},
        {"http://gateway.example.com", nullptr},
        {"http://localhost:11434/v1", nullptr},
        {"https://gateway.example.com/openai", nullptr},
        {"https://user@gateway.example.com", nullptr},
        {"ftp://localhost", nullptr},
        {"localhost:11434", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        auto parsed = parse_endpoint_base(c.url);
        if (c.origin) {
            ASSERT_TRUE(parsed) << c.url << ": " << parsed.error().message;
            EXPECT_EQ(parsed->serialize(), c.origin) << c.url;
        } else {
            EXPECT_FALSE(parsed) << c.url;
        }
    }
}

TEST(EndpointChoice, ReadsBackWhatItSavedAndAnythingOddAsOpenAi) {
    const EndpointChoice compatible{ProviderId::Compatible,
                                    parse_endpoint_base("http://localhost:11434").value()};
    EXPECT_EQ(endpoint_choice_from_json(endpoint_choice_to_json(compatible)), compatible);
    const EndpointChoice remembered{ProviderId::OpenAi, compatible.compatible};
    EXPECT_EQ(endpoint_choice_from_json(endpoint_choice_to_json(remembered)), remembered);

    const Json odd[] = {
        Json(nullptr),
        Json::array(),
        Json{{"provider", "compatible"}},
        Json{{"provider", "compatible"}, {"compatibleOrigin", "http://192.168.1.2:11434"}},
        Json{{"provider", "compatible"}, {"compatibleOrigin", 5}},
        Json{{"provider", "other"}, {"compatibleOrigin", "http://localhost:1"}},
    };
    for (const auto& json : odd) {
        EXPECT_EQ(endpoint_choice_from_json(json).provider, ProviderId::OpenAi) << json.dump();
    }
}

// A dialog that records what it was asked and answers as told.
class ScriptedConfirmation final : public OriginConfirmation {
public:
    explicit ScriptedConfirmation(bool answer) : answer_(answer) {}
    void confirm(std::string origin, Done done) override {
        asked.push_back(std::move(origin));
        done(answer_);
    }
    std::vector<std::string> asked;

private:
    bool answer_;
};

class EndpointCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        services.host_stores = std::make_unique<KeyValueStores>(
            fs, std::filesystem::path(testing::abs_path("/tmp/quillet-test/data/host")));
        register_endpoint_commands(router, app, pool);
        register_program_commands(router, app);
    }

    void TearDown() override { set_environment_variable("OPENAI_API_KEY", std::nullopt); }

    void answer_with(bool confirmed) {
        auto scripted = std::make_unique<ScriptedConfirmation>(confirmed);
        dialog = scripted.get();
        services.origin_confirmation = std::move(scripted);
    }

    Answer call(std::string_view name, const Json& args = Json::object()) {
        Answer answer;
        router.dispatch(name, args, answer.reply());
        for (int i = 0; i < 500 && answer.count == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_EQ(answer.count, 1) << name;
        return answer;
    }

    // Whether the HTTP permission lets the page reach `url` now.
    bool http_allowed(std::string_view url) {
        Router http;
        add_service_command(http, config, "http.fetch",
                            [](const Json&, Reply reply) { reply(Json(nullptr)); });
        Answer answer;
        http.dispatch("http.fetch", Json{{"url", url}}, answer.reply());
        return answer.ok();
    }

    std::shared_ptr<testing::MemFs> fs = std::make_shared<testing::MemFs>();
    testing::FakeShell shell;
    Services services;
    AppConfig config = testing::test_config();
    App app{shell, services, config};
    WorkerPool pool{1};
    Router router;
    ScriptedConfirmation* dialog = nullptr;
};

TEST_F(EndpointCommandsTest, ADeclinedDialogChangesNothing) {
    answer_with(false);
    auto answer =
        call("endpoint.set", {{"provider", "compatible"}, {"baseUrl", "http://localhost:11434"}});
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(**answer.value, (Json{{"changed", false}}));
    EXPECT_EQ(dialog->asked, std::vector<std::string>{"http://localhost:11434"});
    EXPECT_EQ(config.endpoint->active().serialize(), "https://api.openai.com");
    EXPECT_FALSE(http_allowed("http://localhost:11434/v1/chat/completions"));
    EXPECT_EQ(shell.reloads, 0);
    auto saved = services.host_stores->get("endpoint.json", "choice");
    ASSERT_TRUE(saved);
    EXPECT_FALSE(saved->has_value());
}

TEST_F(EndpointCommandsTest, RefusedAddressesNeverReachTheDialog) {
    answer_with(true);
    for (const char* url : {"http://192.168.1.20:11434", "http://localhost:11434/api",
                            "https://api.openai.com", "javascript:alert(1)"}) {
        auto answer = call("endpoint.set", {{"provider", "compatible"}, {"baseUrl", url}});
        EXPECT_NE(answer.error().find("refusée"), std::string::npos) << url << answer.error();
    }
    EXPECT_FALSE(call("endpoint.set", {{"provider", "elsewhere"}}).ok());
    EXPECT_TRUE(dialog->asked.empty());
    EXPECT_EQ(config.endpoint->choice().provider, ProviderId::OpenAi);
}

TEST_F(EndpointCommandsTest, AConfirmedChangeMovesScopePolicyAndKeysThenReloads) {
    answer_with(true);
    set_environment_variable("OPENAI_API_KEY", "sk-env-never-elsewhere");
    auto answer =
        call("endpoint.set", {{"provider", "compatible"}, {"baseUrl", "http://127.0.0.1:8080/"}});
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(**answer.value, (Json{{"changed", true}}));
    EXPECT_EQ(shell.reloads, 1);
    EXPECT_TRUE(http_allowed("http://127.0.0.1:8080/v1/chat/completions"));
    EXPECT_FALSE(http_allowed("https://api.openai.com/v1/chat/completions"));
    EXPECT_EQ(current_content_security_policy(config),
              "default-src 'self'; connect-src 'self' http://127.0.0.1:8080");
    auto state = call("endpoint.get");
    EXPECT_EQ((**state.value)["provider"], "compatible");
    EXPECT_EQ((**state.value)["origin"], "http://127.0.0.1:8080");
    // OPENAI_API_KEY is not handed out while another server is in use.
    EXPECT_EQ(**call("get_openai_env_key").value, Json(nullptr));

    // Saved in the host's store: a new start takes the same server.
    AppConfig restarted = testing::test_config();
    App again{shell, services, restarted};
    load_endpoint_choice(again);
    EXPECT_EQ(restarted.endpoint->active().serialize(), "http://127.0.0.1:8080");

    // The same choice again asks nothing; back to OpenAI asks again.
    EXPECT_EQ(
        **call("endpoint.set", {{"provider", "compatible"}, {"baseUrl", "http://127.0.0.1:8080"}})
              .value,
        (Json{{"changed", false}}));
    EXPECT_EQ(dialog->asked.size(), 1u);
    EXPECT_EQ(**call("endpoint.set", {{"provider", "openai"}}).value, (Json{{"changed", true}}));
    EXPECT_EQ(dialog->asked.back(), "https://api.openai.com");
    EXPECT_TRUE(http_allowed("https://api.openai.com/v1/chat/completions"));
    EXPECT_EQ((**call("endpoint.get").value)["compatibleOrigin"], "http://127.0.0.1:8080");
}

}  // namespace
}  // namespace quillet
