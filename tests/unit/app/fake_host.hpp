#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/config.hpp"
#include "app/shell.hpp"
#include "bridge/router.hpp"
#include "capture/clipboard.hpp"
#include "capture/key_injector.hpp"
#include "test_paths.hpp"

namespace quillet::testing {

// A shell whose only thread is the caller's.
class FakeShell final : public Shell {
public:
    Result<void> run_on_main(std::function<void()> job) override {
        job();
        return {};
    }
    void emit(std::string_view event, const OrderedJson& payload) override {
        events.emplace_back(std::string(event), payload);
    }
    Result<void> run(std::function<Result<void>()> ready) override { return ready(); }
    void quit() override {}
    void reload_page() override { ++reloads; }
    std::vector<std::pair<std::string, OrderedJson>> events;
    std::atomic<int> reloads = 0;
};

class RecordingClipboard final : public Clipboard {
public:
    Result<std::string> read_text() override { return text; }
    Result<void> write_text(std::string_view value) override {
        writes.emplace_back(value);
        text = std::string(value);
        return {};
    }
    Result<ClipboardSnapshot> snapshot() override {
        return ClipboardSnapshot{{{"UTF8_STRING", text}}, {}};
    }
    Result<void> restore(const ClipboardSnapshot& snapshot) override {
        text = snapshot.items.empty() ? std::string() : snapshot.items.front().data;
        return {};
    }
    std::uint64_t change_count() override { return writes.size(); }
    std::uint64_t wait_for_change(std::uint64_t, SteadyTime) override { return writes.size(); }
    bool holds_own_write() override { return true; }
    PasteFetch wait_until_fetched(const std::optional<std::string>&, SteadyTime) override {
        return PasteFetch::ByTarget;
    }
    std::string text;
    std::vector<std::string> writes;
};

class RecordingInjector final : public KeyInjector {
public:
    Result<void> send(std::span<const KeyEvent> events) override {
        for (const auto& e : events) sent.push_back(e);
        return {};
    }
    std::vector<KeyEvent> sent;
};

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
    bool ok() const { return value && value->has_value(); }
    std::string error() const {
        return value && !value->has_value() ? value->error().message : std::string();
    }
};

inline AppConfig test_config() {
    return build_app_config(
               {"0.4.1", "https://api.openai.com",
                "https://downloads.brindle.app/quillet/latest.json", "", false},
               {abs_path("/tmp/quillet-test/data"), abs_path("/tmp/quillet-test/cache")})
        .value();
}

}  // namespace quillet::testing
