#include "capture/ctrl_shortcut.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <thread>

#include "app/shell.hpp"
#include "fakes.hpp"

namespace quillet::testing {
namespace {

const std::vector<std::string> kReleases{"up Control", "up Alt", "up Shift", "up Meta", "up Super"};

std::vector<std::string> with_releases(std::vector<std::string> rest) {
    auto all = kReleases;
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
}

TEST(SimulateCtrlShortcut, EventsInOrder) {
    for (const char letter : {'a', 'c', 'v'}) {
        FakeInjector injector;
        ASSERT_TRUE(simulate_ctrl_shortcut(injector, letter));
        const std::string l(1, letter);
        EXPECT_EQ(injector.batches,
                  with_releases({"down Control", "down " + l + ",up " + l, "up Control"}));
    }
}

TEST(SimulateCtrlShortcut, FailuresReleaseControl) {
    struct Case {
        std::vector<std::size_t> failing;
        bool ok;
        std::vector<std::string> batches;
    };
    const Case cases[] = {
        // Releasing the user's modifiers may fail: ignored.
        {{0, 1, 2, 3, 4}, true, with_releases({"down Control", "down c,up c", "up Control"})},
        // Control refused: nothing is held, nothing else is sent.
        {{5}, false, with_releases({"down Control"})},
        // The letter refused: Control is released before the failure returns.
        {{6}, false, with_releases({"down Control", "down c,up c", "up Control"})},
        // Releasing Control refused: one more attempt on the way out.
        {{7}, false, with_releases({"down Control", "down c,up c", "up Control", "up Control"})},
    };
    for (const auto& c : cases) {
        FakeInjector injector;
        injector.failing = c.failing;
        const auto result = simulate_ctrl_shortcut(injector, 'c');
        EXPECT_EQ(static_cast<bool>(result), c.ok);
        if (!c.ok) {
            EXPECT_EQ(result.error().message, "événements bloqués");
        }
        EXPECT_EQ(injector.batches, c.batches);
    }
}

TEST(SimulateCtrlShortcut, OnlyLowerCaseLetters) {
    for (const char letter : {'A', '1', '\0', '{', '`'}) {
        FakeInjector injector;
        EXPECT_FALSE(simulate_ctrl_shortcut(injector, letter));
        EXPECT_TRUE(injector.batches.empty());
    }
}

// A shell whose main thread is the test's thread, or a thread of its own.
class FakeShell final : public Shell {
public:
    enum class Mode { Immediate, Refuse, Drop, OtherThread };
    explicit FakeShell(Mode mode) : mode_(mode) {}
    ~FakeShell() override {
        if (worker_.joinable()) worker_.join();
    }
    Result<void> run_on_main(std::function<void()> job) override {
        switch (mode_) {
            case Mode::Immediate:
                job();
                return {};
            case Mode::Refuse:
                return fail("la boucle est terminée");
            case Mode::Drop:
                return {};  // `job` is destroyed unrun
            case Mode::OtherThread:
                worker_ = std::thread([job = std::move(job), this] {
                    ran_on = std::this_thread::get_id();
                    job();
                });
                return {};
        }
        return {};
    }
    void emit(std::string_view, const OrderedJson&) override {}
    Result<void> run(std::function<Result<void>()>) override { return {}; }
    void quit() override {}

    std::thread::id ran_on;

private:
    Mode mode_;
    std::thread worker_;
};

TEST(InjectOnMainThread, Results) {
    struct Case {
        FakeShell::Mode mode;
        bool injector_fails;
        std::optional<std::string> error;
        std::size_t batches;
    };
    const Case cases[] = {
        {FakeShell::Mode::Immediate, false, std::nullopt, 8},
        {FakeShell::Mode::Immediate, true, "Impossible de simuler Ctrl+C : événements bloqués", 8},
        {FakeShell::Mode::Refuse, false, "la boucle est terminée", 0},
        {FakeShell::Mode::Drop, false, "receiving on a closed channel", 0},
        {FakeShell::Mode::OtherThread, false, std::nullopt, 8},
    };
    for (const auto& c : cases) {
        FakeShell shell(c.mode);
        FakeInjector injector;
        if (c.injector_fails) injector.failing = {6};
        const auto result = inject_on_main_thread(shell, injector, "Ctrl+C", 'c');
        // Whatever the mode, the injection has finished when the call returns.
        EXPECT_EQ(injector.batches.size(), c.batches);
        if (c.error) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message, *c.error);
        } else {
            EXPECT_TRUE(result);
        }
        if (c.mode == FakeShell::Mode::OtherThread) {
            EXPECT_NE(shell.ran_on, std::this_thread::get_id());
        }
    }
}

}  // namespace
}  // namespace quillet::testing
