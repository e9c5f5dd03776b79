/*
 * Sends commands through the router to fake services and an in-memory file system. A fixture wires
 * these together before each test, and its call() dispatches a command, then runs the shell's
 * queued jobs on the test's thread until the answer arrives, because an answer may start on
 * another thread. The tests check both the answer and what the fakes recorded, so a refusal is
 * also shown to have left the services untouched.
 */
#include "app/commands/service_commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "../app/fake_host.hpp"
#include "app/app.hpp"
#include "app/config.hpp"
#include "mem_fs.hpp"
#include "services/autostart.hpp"
#include "services/credentials.hpp"
#include "services/http_client.hpp"
#include "services/kv_store.hpp"
#include "services/opener.hpp"
#include "services/process_control.hpp"
#include "services/save_dialog.hpp"
#include "services/text_files.hpp"

namespace quillet {
namespace {

using namespace std::chrono_literals;

// A shell whose main thread is the test's: jobs from other threads wait in a
// queue until the test pumps it.
class QueueShell final : public Shell {
public:
    // A job from the main thread runs before the call returns. One from another thread is only
    // queued and the caller does not wait for it, so whatever the job captures must live until the
    // test pumps the queue.
    Result<void> run_on_main(std::function<void()> job) override {
        if (std::this_thread::get_id() == main_) {
            job();
            return {};
        }
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        wake_.notify_one();
        return {};
    }
    void emit(std::string_view, const OrderedJson&) override {}
    Result<void> run(std::function<Result<void>()> ready) override { return ready(); }
    void quit() override { quit_called = true; }

    // Runs queued jobs until `done` holds (or a generous bound passes).
    void pump_until(const std::function<bool()>& done) {
        // The bound turns a lost answer into a failed test instead of a hang.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                // The short wait lets the loop look at `done` again even when no job arrives.
                wake_.wait_for(lock, 50ms, [this] { return !jobs_.empty(); });
                if (jobs_.empty()) continue;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            // Runs with the mutex released, so other threads can queue more jobs while this one is
            // working.
            job();
        }
    }

    // quit() only sets this flag, so a test carries on after a command has asked the shell to
    // quit.
    bool quit_called = false;

private:
    // Taken when the shell is built, which must therefore happen on the thread that later pumps
    // the queue.
    std::thread::id main_ = std::this_thread::get_id();
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
};

// Notes the address before checking it with the real rule, so an entry in `opened` does not mean
// that the address was accepted.
struct FakeOpener final : Opener {
    Result<void> open_url(std::string_view url) override {
        opened.emplace_back(url);
        return check_openable_url(url);
    }
    std::vector<std::string> opened;
};

// check_scope lets every address through, so a refusal seen in these tests comes from the code in
// front of this service.
struct FakeHttp final : HttpClient {
    Result<void> check_scope(std::string_view) const override { return {}; }
    std::uint64_t fetch(HttpRequest request, HeadCallback on_head) override {
        requests.push_back(request);
        // Answers from another thread, as the real service does.
        std::thread([on_head, url = request.url] {
            // join() below waits for this callback. It must not itself wait for the main thread,
            // or the two would block each other when fetch was called there; run_on_main fits
            // because it queues and returns.
            on_head(HttpHead{7, 200, "OK", url, {{"content-type", "application/json"}}});
        }).join();
        // The same id as in the head above, which has already been delivered by now: a callback
        // cannot count on fetch having returned.
        return 7;
    }
    void read_body(std::uint64_t rid, BodyCallback on_body) override {
        // Only id 7 has a body; any other gets the error.
        on_body(rid == 7 ? Result<std::string>("{\"ok\":1}") : fail("Requête HTTP inconnue"));
    }
    void cancel(std::uint64_t rid) override { cancelled.push_back(rid); }
    std::vector<HttpRequest> requests;
    std::vector<std::uint64_t> cancelled;
};

// Answers before ask_save_path returns, with whatever the test put in `answer` beforehand; an
// empty one stands for a dismissed dialog.
struct FakeDialog final : SaveDialog {
    void ask_save_path(SaveDialogOptions options, Done done) override {
        asked.push_back(options);
        done(answer);
    }
    std::optional<std::string> answer;
    std::vector<SaveDialogOptions> asked;
};

struct FakeCredentials final : Credentials {
    Result<std::optional<std::string>> read() override { return stored; }
    Result<void> write(std::string_view key) override {
        // Affects writes only: reads and removals still work while `unreachable` is set. The
        // stored key is left as it was.
        if (unreachable)
            return fail("Impossible d'enregistrer la clé API : aucun trousseau de clés");
        stored = std::string(key);
        return {};
    }
    Result<void> remove() override {
        stored.reset();
        return {};
    }
    std::optional<std::string> stored;
    bool unreachable = false;
};

struct FakeProcess final : ProcessControl {
    void request_restart() override { requested = true; }
    bool restart_requested() const override { return requested; }
    // Fails so that nothing can restart the test program itself.
    Result<void> restart_now() override { return fail("not in tests"); }
    bool requested = false;
};

struct FakeAutostart final : Autostart {
    Result<void> enable() override {
        // With `refuse` set, enable() reports success yet leaves the flag false, so only
        // is_enabled() tells what really happened.
        enabled = !refuse;
        return {};
    }
    Result<void> disable() override {
        enabled = false;
        return {};
    }
    Result<bool> is_enabled() override { return enabled; }
    bool enabled = false;
    bool refuse = false;
};

class ServiceCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Replaces the origin from test_config() before the endpoint is built from it, so that
        // both agree.
        config.openai_origin = parse_origin("http://127.0.0.1:18999").value();
        // The live scope starts from OpenAI's origin.
        config.endpoint = std::make_shared<ApiEndpoint>(config.openai_origin);
        // Shared by the text file writer and the key-value stores, so fs->names() shows what
        // either of them wrote.
        fs = std::make_shared<testing::MemFs>();
        services.opener = std::make_unique<FakeOpener>();
        services.http = std::make_unique<FakeHttp>();
        services.dialog = std::make_unique<FakeDialog>();
        services.files = std::make_unique<TextFileWriter>(fs);
        services.clipboard = std::make_unique<testing::RecordingClipboard>();
        services.stores = std::make_unique<KeyValueStores>(fs, "/data");
        services.process = std::make_unique<FakeProcess>();
        services.autostart = std::make_unique<FakeAutostart>();
        services.credentials = std::make_unique<FakeCredentials>();
        // Comes last, once every service is in place.
        workers = register_service_commands(router, app);
    }
    // Stops the workers while the shell, router and services they were registered with still
    // exist.
    void TearDown() override { workers->stop(); }

    // The callback writes to locals of this function, which is why the call pumps until an answer
    // is there before it returns. A timeout gives the error "no answer", which a bare EXPECT_FALSE
    // would take for a refusal; the count check still fails the test then.
    Result<Json> call(std::string_view name, const Json& args = Json::object()) {
        std::optional<Result<Json>> answer;
        int count = 0;
        router.dispatch(name, args, [&](Result<Json> r) {
            answer = std::move(r);
            ++count;
        });
        shell.pump_until([&] { return answer.has_value(); });
        EXPECT_EQ(count, 1) << name;
        return answer.value_or(fail("no answer"));
    }

    // The casts are unchecked and hold because SetUp installs exactly these types.
    FakeHttp& http() { return static_cast<FakeHttp&>(*services.http); }
    FakeDialog& dialog() { return static_cast<FakeDialog&>(*services.dialog); }
    FakeCredentials& credentials() { return static_cast<FakeCredentials&>(*services.credentials); }

    QueueShell shell;
    Services services;
    AppConfig config = testing::test_config();
    // Built from the three members above, so it has to be declared after them; they are then also
    // destroyed after it.
    App app{shell, services, config};
    Router router;
    std::shared_ptr<testing::MemFs> fs;
    std::unique_ptr<ServiceWorkers> workers;
};

TEST_F(ServiceCommandsTest, RefusesWhatThePermissionTableDoesNotAllow) {
    for (const char* name :
         {"dialog.message", "dialog.confirm", "dialog.ask", "dialog.open", "fs.read_text_file",
          "fs.read_file", "fs.write_file", "fs.remove", "opener.open_path", "process.exit",
          "clipboard.read_text", "clipboard.write_text"}) {
        SCOPED_TRACE(name);
        auto answer = call(name, {{"path", "/etc/passwd"}, {"message", "hi"}});
        ASSERT_FALSE(answer);
        // The whole message is compared, as in "command fs.remove not allowed", so an error about
        // the arguments would not pass for a refusal by name.
        EXPECT_EQ(answer.error().message, "command " + std::string(name) + " not allowed");
    }
    EXPECT_FALSE(call("store.nuke", {{"path", "settings-store.json"}}));
    // A refusal must also come before any effect: no dialog shown, no file created, nothing
    // copied.
    EXPECT_TRUE(dialog().asked.empty());
    EXPECT_TRUE(fs->names().empty());
    EXPECT_TRUE(static_cast<testing::RecordingClipboard&>(*services.clipboard).writes.empty());
}

TEST_F(ServiceCommandsTest, HttpRequestsOnlyUnderTheOpenAiOrigin) {
    auto outside =
        call("http.fetch",
             {{"method", "GET"}, {"url", "https://example.org/"}, {"headers", Json::array()}});
    ASSERT_FALSE(outside);
    EXPECT_NE(outside.error().message.find("not allowed"), std::string::npos);
    // The request was turned down before it reached the HTTP service.
    EXPECT_TRUE(http().requests.empty());

    auto head =
        call("http.fetch", {{"method", "post"},
                            {"url", "http://127.0.0.1:18999/v1/chat/completions"},
                            {"headers", Json::array({Json::array({"Authorization", "Bearer k"})})},
                            {"body", "{}"},
                            {"timeoutMs", 20000}});
    ASSERT_TRUE(head) << head.error().message;
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments. Headers travel as two-element arrays in both directions.
    EXPECT_EQ(
        *head,
        (Json{{"rid", 7},
              {"status", 200},
              {"statusText", "OK"},
              {"url", "http://127.0.0.1:18999/v1/chat/completions"},
              {"headers", Json::array({Json::array({"content-type", "application/json"})})}}));
    ASSERT_EQ(http().requests.size(), 1u);
    const auto& sent = http().requests[0];
    // The page sent "post"; the method is put in upper case on the way to the service.
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.headers, (HttpHeaders{{"Authorization", "Bearer k"}}));
    EXPECT_EQ(sent.body, "{}");
    EXPECT_EQ(sent.head_timeout, std::chrono::milliseconds(20000));
    // The body comes back as a JSON string holding the text, not as a parsed object.
    EXPECT_EQ(call("http.read_body", {{"rid", 7}}), Json("{\"ok\":1}"));
    EXPECT_EQ(call("http.cancel", {{"rid", 7}}), Json(nullptr));
    EXPECT_EQ(http().cancelled, std::vector<std::uint64_t>{7});
}

TEST_F(ServiceCommandsTest, ArgumentsAreCheckedAsUntrustedInput) {
    const std::string url = "http://127.0.0.1:18999/";
    struct Case {
        std::string command;
        Json args;
    };
    // Each case has one fault: a wrong type (rid "7" as text), a value out of range (rid 0,
    // timeoutMs -1), a missing field (store.set without a value), a path that is no store name, or
    // an address or filter that is not accepted.
    const Case cases[] = {
        {"http.fetch", {{"method", "GET"}, {"url", url}, {"headers", {"Authorization: x"}}}},
        {"http.fetch", {{"method", "GET"}, {"url", url}, {"headers", {{"a", 1}}}}},
        {"http.fetch", {{"method", 5}, {"url", url}}},
        {"http.fetch", {{"method", "GET"}, {"url", url}, {"timeoutMs", -1}}},
        {"http.fetch", {{"method", "GET"}, {"url", url}, {"body", {1, 2}}}},
        {"http.read_body", {{"rid", "7"}}},
        {"http.cancel", {{"rid", 0}}},
        {"store.get", {{"path", "settings-store.json"}}},
        {"store.set", {{"path", "settings-store.json"}, {"key", "k"}}},
        {"store.load", {{"path", "../../.bashrc"}}},
        {"store.save", {{"path", "/etc/shadow"}}},
        {"store.entries", {{"path", 3}}},
        {"credentials.set_api_key", {{"key", ""}}},
        {"credentials.set_api_key", Json::object()},
        {"dialog.save", {{"filters", {{{"name", "Text"}, {"extensions", {"t*t"}}}}}}},
        {"dialog.save", {{"filters", "txt"}}},
        {"fs.write_text_file", {{"path", "/tmp/x.txt"}}},
        {"opener.open_url", {{"url", "file:///etc/passwd"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " " + c.args.dump());
        EXPECT_FALSE(call(c.command, c.args));
    }
    // Bad arguments must be caught before the fakes are used, so none of the calls above may leave
    // a trace in them.
    EXPECT_TRUE(http().requests.empty());
    EXPECT_TRUE(dialog().asked.empty());
    EXPECT_FALSE(credentials().stored);
    EXPECT_TRUE(fs->names().empty());
}

TEST_F(ServiceCommandsTest, ThePageAndTheHostShareOneStore) {
    const Json path = "settings-store.json";
    ASSERT_TRUE(call("store.load", {{"path", path}}));
    ASSERT_TRUE(
        call("store.set", {{"path", path}, {"key", "selectAllBeforeRewrite"}, {"value", true}}));
    // The host reads what the page set, before any save.
    auto seen = services.stores->get("settings-store.json", "selectAllBeforeRewrite");
    // Two layers are tested: the read itself succeeded, and the key was found.
    ASSERT_TRUE(seen && *seen);
    EXPECT_EQ(**seen, true);
    // A set changes memory only; the file appears with store.save.
    EXPECT_FALSE(fs->content("/data/settings-store.json"));
    ASSERT_TRUE(services.stores->set("settings-store.json", "theme", "dark"));
    EXPECT_EQ(call("store.get", {{"path", path}, {"key", "theme"}}), Json("dark"));
    // A missing key reads as null, not as an error.
    EXPECT_EQ(call("store.get", {{"path", path}, {"key", "missing"}}), Json(nullptr));
    EXPECT_EQ(call("store.keys", {{"path", path}}), (Json{"selectAllBeforeRewrite", "theme"}));
    // The answer tells whether the key was there, hence true the first time and false the second.
    EXPECT_EQ(call("store.delete", {{"path", path}, {"key", "theme"}}), Json(true));
    EXPECT_EQ(call("store.delete", {{"path", path}, {"key", "theme"}}), Json(false));
    ASSERT_TRUE(call("store.save", {{"path", path}}));
    // The file lands in the "/data" folder given to KeyValueStores in SetUp. "theme" is absent
    // because it was deleted before the save.
    EXPECT_EQ(fs->content("/data/settings-store.json"),
              "{\n  \"selectAllBeforeRewrite\": true\n}\n");
    EXPECT_EQ(call("store.entries", {{"path", path}}), (Json{{"selectAllBeforeRewrite", true}}));
}

TEST_F(ServiceCommandsTest, TheFileWriterTakesOnlyAPathChosenInTheDialog) {
    const std::string chosen = testing::abs_path("/home/ana/miam-prompt-le-pote.txt");
    // The very path that is accepted further down is refused here, since no dialog has returned it
    // yet.
    auto refused = call("fs.write_text_file", {{"path", chosen}, {"contents", "x"}});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("boîte de dialogue"), std::string::npos);

    dialog().answer = std::nullopt;  // the user dismissed the dialog
    EXPECT_EQ(call("dialog.save", {{"defaultPath", "miam-prompt-le-pote.txt"}}), Json(nullptr));
    // Opening the dialog is not enough: a dismissed one allows no path.
    EXPECT_FALSE(call("fs.write_text_file", {{"path", chosen}, {"contents", "x"}}));

    dialog().answer = chosen;
    EXPECT_EQ(call("dialog.save", {{"defaultPath", "../../miam-prompt-le-pote.txt"},
                                   {"filters", {{{"name", "Text"}, {"extensions", {"txt"}}}}}}),
              Json(chosen));
    // The dismissed dialog was recorded too, so the second request sits at index 1.
    ASSERT_EQ(dialog().asked.size(), 2u);
    EXPECT_EQ(dialog().asked[1].suggested_name, "miam-prompt-le-pote.txt");  // a name, no folder
    ASSERT_EQ(dialog().asked[1].filters.size(), 1u);
    EXPECT_EQ(dialog().asked[1].filters[0].name, "Text");
    EXPECT_EQ(dialog().asked[1].filters[0].extensions, std::vector<std::string>{"txt"});

    ASSERT_TRUE(call("fs.write_text_file", {{"path", chosen}, {"contents", "=== SYSTEM ===\n"}}));
    EXPECT_EQ(fs->content(chosen), "=== SYSTEM ===\n");
    // The choice covers one file, not its folder: another path under /home/ana is still refused.
    EXPECT_FALSE(call("fs.write_text_file", {{"path", "/home/ana/.profile"}, {"contents", "x"}}));
}

TEST_F(ServiceCommandsTest, TheApiKeyGoesToTheCredentialStoreOnly) {
    EXPECT_EQ(call("credentials.get_api_key"), Json(nullptr));
    ASSERT_TRUE(call("credentials.set_api_key", {{"key", "sk-abc"}}));
    EXPECT_EQ(call("credentials.get_api_key"), Json("sk-abc"));
    ASSERT_TRUE(call("credentials.delete_api_key"));
    EXPECT_EQ(call("credentials.get_api_key"), Json(nullptr));
    // From here on the write fails, which puts the key in reach of an error message.
    credentials().unreachable = true;
    auto refused = call("credentials.set_api_key", {{"key", "sk-secret-999"}});
    ASSERT_FALSE(refused);
    // The error goes back to the page, so it must not repeat the key.
    EXPECT_EQ(refused.error().message.find("sk-secret-999"), std::string::npos);
    // Holds for the whole test: neither the successful write nor the failed one fell back to a
    // file.
    EXPECT_TRUE(fs->names().empty());
}

TEST_F(ServiceCommandsTest, AutostartRestartOpenerAndInformation) {
    EXPECT_EQ(call("autostart.is_enabled"), Json(false));
    ASSERT_TRUE(call("autostart.enable"));
    EXPECT_EQ(call("autostart.is_enabled"), Json(true));
    // Starts from the enabled state checked just before, so the false that follows comes from this
    // call.
    ASSERT_TRUE(call("autostart.disable"));
    EXPECT_EQ(call("autostart.is_enabled"), Json(false));

    ASSERT_TRUE(call("opener.open_url", {{"url", "https://platform.openai.com/api-keys"}}));
    EXPECT_EQ(static_cast<FakeOpener&>(*services.opener).opened,
              std::vector<std::string>{"https://platform.openai.com/api-keys"});

    EXPECT_EQ(
        call("app.info"),
        (Json{{"name", "quillet"}, {"version", "0.4.1"}, {"identifier", "com.brindle.quillet"}}));

    // The restart is only requested: the command answers first, and the request and the quit are
    // left as flags to check.
    EXPECT_EQ(call("process.restart"), Json(nullptr));
    EXPECT_TRUE(static_cast<FakeProcess&>(*services.process).requested);
    EXPECT_TRUE(shell.quit_called);
}

}  // namespace
}  // namespace quillet
