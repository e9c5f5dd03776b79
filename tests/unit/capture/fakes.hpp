#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "capture/clipboard.hpp"
#include "capture/clock.hpp"
#include "capture/key_injector.hpp"

namespace quillet::testing {

using std::chrono::milliseconds;

// A simulated desktop: a clock that only sleeps move, a clipboard, and a log
// of what the code under test did, with the time it did it.
struct World {
    milliseconds now{0};
    std::uint64_t wall_ms = 1'700'000'000'123;

    // The clipboard: its text, or no text at all (empty, an image, files).
    std::optional<std::string> clipboard;
    std::string no_text_error = "pas de texte";
    bool fail_writes = false;
    bool fail_writes_after_first = false;
    int writes = 0;

    // Something another application does to the clipboard at a given time.
    struct Pending {
        milliseconds at;
        std::function<void(World&)> action;
    };
    std::vector<Pending> pending;

    std::vector<std::string> log;

    void settle() {
        for (auto it = pending.begin(); it != pending.end();) {
            if (it->at <= now) {
                auto action = std::move(it->action);
                it = pending.erase(it);
                action(*this);
            } else {
                ++it;
            }
        }
    }
    void record(const std::string& what) {
        log.push_back(std::to_string(now.count()) + " " + what);
    }
};

class FakeClipboard final : public Clipboard {
public:
    explicit FakeClipboard(World& world) : world_(world) {}
    Result<std::string> read_text() override {
        world_.settle();
        world_.record("read");
        if (!world_.clipboard) return fail(world_.no_text_error);
        return *world_.clipboard;
    }
    Result<void> write_text(std::string_view text) override {
        world_.settle();
        world_.record("write " + std::string(text));
        const bool refuse =
            world_.fail_writes || (world_.fail_writes_after_first && world_.writes > 0);
        ++world_.writes;
        if (refuse) return fail("écriture refusée");
        world_.clipboard = std::string(text);
        return {};
    }

private:
    World& world_;
};

class FakeClock final : public Clock, public Sleeper {
public:
    explicit FakeClock(World& world) : world_(world) {}
    std::uint64_t wall_ms() override { return world_.wall_ms; }
    std::chrono::steady_clock::time_point monotonic() override {
        return std::chrono::steady_clock::time_point(world_.now);
    }
    void sleep(milliseconds duration) override {
        world_.record("sleep " + std::to_string(duration.count()));
        world_.now += duration;
        world_.settle();
    }

private:
    World& world_;
};

inline std::string describe(const KeyEvent& event) {
    std::string name;
    switch (event.key.kind) {
        case InjectedKey::Kind::Control:
            name = "Control";
            break;
        case InjectedKey::Kind::Alt:
            name = "Alt";
            break;
        case InjectedKey::Kind::Shift:
            name = "Shift";
            break;
        case InjectedKey::Kind::Meta:
            name = "Meta";
            break;
        case InjectedKey::Kind::Super:
            name = "Super";
            break;
        case InjectedKey::Kind::Letter:
            name = std::string(1, event.key.letter);
            break;
    }
    return (event.down ? "down " : "up ") + name;
}

// Records each batch as "down Control,down c" and fails the batches whose
// index (0-based) is in `failing`.
class FakeInjector final : public KeyInjector {
public:
    std::vector<std::string> batches;
    std::vector<std::size_t> failing;

    Result<void> send(std::span<const KeyEvent> events) override {
        std::string batch;
        for (const auto& event : events) batch += (batch.empty() ? "" : ",") + describe(event);
        const std::size_t index = batches.size();
        batches.push_back(batch);
        for (const auto f : failing) {
            if (f == index) return fail("événements bloqués");
        }
        return {};
    }
};

}  // namespace quillet::testing
