#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "capture/clipboard.hpp"
#include "capture/clock.hpp"
#include "capture/focus.hpp"
#include "capture/key_injector.hpp"

namespace quillet::testing {

using std::chrono::milliseconds;

// A simulated desktop: a clock that only sleeps and waits move, a clipboard,
// and a log of what the code under test did, with the time it did it.
struct World {
    milliseconds now{0};
    std::uint64_t wall_ms = 1'700'000'000'123;

    // The clipboard: its text form (none: empty, an image, files), its other
    // forms, and whether it holds what we wrote.
    std::optional<std::string> clipboard;
    std::vector<ClipboardItem> other_forms;
    bool ours = false;
    std::uint64_t changes = 0;
    // Who fetched our last text, in order (window names), and whether the
    // clipboard can tell who did.
    std::vector<std::string> fetchers;
    bool names_fetcher = true;
    std::string no_text_error = "pas de texte";
    bool fail_writes = false;
    bool fail_writes_after_first = false;
    bool fail_snapshot = false;
    int writes = 0;

    // Something another application does at a given time.
    struct Pending {
        milliseconds at;
        std::function<void(World&)> action;
    };
    std::vector<Pending> pending;

    std::vector<std::string> log;

    void app_copies(std::optional<std::string> text, std::vector<ClipboardItem> forms = {}) {
        clipboard = std::move(text);
        other_forms = std::move(forms);
        ours = false;
        ++changes;
    }
    void at(milliseconds when, std::function<void(World&)> action) {
        pending.push_back({when, std::move(action)});
    }

    void settle() {
        for (auto it = pending.begin(); it != pending.end();) {
            if (it->at <= now) {
                auto action = std::move(it->action);
                it = pending.erase(it);
                action(*this);
                it = pending.begin();
            } else {
                ++it;
            }
        }
    }
    // Moves time forward to the next pending action, but not past `limit`.
    // False when nothing was pending before it.
    bool step_until(milliseconds limit) {
        std::optional<milliseconds> next;
        for (const auto& p : pending) {
            if (!next || p.at < *next) next = p.at;
        }
        if (!next || *next > limit) {
            now = std::max(now, limit);
            settle();
            return false;
        }
        now = std::max(now, *next);
        settle();
        return true;
    }
    void fetch_by(std::string who) {
        if (ours) fetchers.push_back(std::move(who));
    }
    PasteFetch fetch_state(const std::optional<std::string>& target) const {
        if (names_fetcher && target) {
            return std::find(fetchers.begin(), fetchers.end(), *target) != fetchers.end()
                       ? PasteFetch::ByTarget
                       : PasteFetch::Pending;
        }
        return fetchers.empty() ? PasteFetch::Pending : PasteFetch::Unrecognised;
    }
    void record(const std::string& what) {
        log.push_back(std::to_string(now.count()) + " " + what);
    }
};

inline milliseconds as_ms(SteadyTime t) {
    return std::chrono::duration_cast<milliseconds>(t.time_since_epoch());
}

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
        if (refuse()) return fail("écriture refusée");
        world_.clipboard = std::string(text);
        world_.other_forms.clear();
        world_.ours = true;
        world_.fetchers.clear();
        ++world_.changes;
        return {};
    }
    Result<ClipboardSnapshot> snapshot() override {
        world_.settle();
        world_.record("snapshot");
        if (world_.fail_snapshot) return fail("propriétaire muet");
        ClipboardSnapshot snapshot;
        if (world_.clipboard) snapshot.items.push_back({"UTF8_STRING", *world_.clipboard});
        for (const auto& item : world_.other_forms) snapshot.items.push_back(item);
        return snapshot;
    }
    Result<void> restore(const ClipboardSnapshot& snapshot) override {
        world_.settle();
        world_.record("restore " + std::to_string(snapshot.items.size()));
        if (refuse()) return fail("écriture refusée");
        world_.clipboard.reset();
        world_.other_forms.clear();
        for (const auto& item : snapshot.items) {
            if (item.format == "UTF8_STRING") {
                world_.clipboard = item.data;
            } else {
                world_.other_forms.push_back(item);
            }
        }
        world_.ours = !snapshot.items.empty();
        ++world_.changes;
        return {};
    }
    std::uint64_t change_count() override {
        world_.settle();
        return world_.changes;
    }
    std::uint64_t wait_for_change(std::uint64_t seen, SteadyTime deadline) override {
        world_.settle();
        while (world_.changes == seen && world_.now < as_ms(deadline)) {
            if (!world_.step_until(as_ms(deadline))) break;
        }
        return world_.changes;
    }
    bool holds_own_write() override {
        world_.settle();
        return world_.ours;
    }
    PasteFetch wait_until_fetched(const std::optional<std::string>& target,
                                  SteadyTime deadline) override {
        world_.settle();
        const bool waits = world_.now < as_ms(deadline);
        while (world_.fetch_state(target) == PasteFetch::Pending && world_.ours &&
               world_.now < as_ms(deadline)) {
            if (!world_.step_until(as_ms(deadline))) break;
        }
        const auto state = world_.fetch_state(target);
        if (waits) {
            world_.record(state == PasteFetch::ByTarget       ? "fetched"
                          : state == PasteFetch::Unrecognised ? "fetched by someone"
                                                              : "not fetched");
        }
        return state;
    }

private:
    bool refuse() {
        const bool refused =
            world_.fail_writes || (world_.fail_writes_after_first && world_.writes > 0);
        ++world_.writes;
        return refused;
    }
    World& world_;
};

// The focused window, and a ping answered at a given time (never: nullopt).
class FakeFocus final : public FocusProbe {
public:
    explicit FakeFocus(World& world) : world_(world) {}
    std::optional<std::string> window = "fenêtre-1";
    bool can_ping = false;
    std::optional<milliseconds> ping_answered_at;

    std::optional<std::string> focused_window() override {
        world_.settle();
        return window;
    }
    bool ping() override { return can_ping; }
    bool ping_pending() override {
        return can_ping && (!ping_answered_at || world_.now < *ping_answered_at);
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
