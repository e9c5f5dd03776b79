#include "capture/replace.hpp"

#include <gtest/gtest.h>

#include "fakes.hpp"

namespace quillet::testing {
namespace {

struct Paste {
    World world;
    std::optional<std::string> inject_error;

    Result<void> run(std::string_view text) {
        FakeClipboard clipboard(world);
        FakeClock clock(world);
        const ReplaceDeps deps{clipboard, clock,
                               [this](const char* label, char letter) -> Result<void> {
                                   world.record(std::string("inject ") + label + " " + letter);
                                   if (inject_error) return fail(*inject_error);
                                   return {};
                               }};
        return run_replace(deps, text);
    }
};

TEST(Replace, PastesTheTextUnchanged) {
    for (const char* text : {"réécrit", "", "  deux\nlignes \n", "\u2028"}) {
        Paste replace;
        replace.world.clipboard = "mot";
        ASSERT_TRUE(replace.run(text));
        EXPECT_EQ(replace.world.clipboard, text);
        const std::vector<std::string> expected{"0 write " + std::string(text), "0 inject Ctrl+V v",
                                                "0 sleep 150"};
        EXPECT_EQ(replace.world.log, expected);
    }
}

TEST(Replace, Failures) {
    {
        Paste replace;
        replace.world.clipboard = "mot";
        replace.world.fail_writes = true;
        const auto result = replace.run("réécrit");
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message,
                  "Impossible d'écrire dans le presse-papier : écriture refusée");
        EXPECT_EQ(replace.world.log.size(), 1u) << "no key is sent";
    }
    for (const char* message :
         {"Impossible de simuler Ctrl+V : événements bloqués", "receiving on a closed channel"}) {
        Paste replace;
        replace.inject_error = message;
        const auto result = replace.run("réécrit");
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, message);
        EXPECT_EQ(replace.world.clipboard, "réécrit") << "left for a paste by hand";
    }
}

}  // namespace
}  // namespace quillet::testing
