#include "capture/replace.hpp"

#include <gtest/gtest.h>

#include "fakes.hpp"

namespace quillet::testing {
namespace {

const ClipboardItem kImage{"image/png", std::string("\x89PNG\r\n\x1a\n\0\0", 10)};

struct Paste {
    World world;
    std::optional<std::string> inject_error;
    CaptureMemory memory;
    FakeFocus focus{world};
    // Who fetches a paste, and when after Ctrl+V.
    struct Fetch {
        milliseconds after;
        std::string who;
    };
    std::vector<Fetch> fetches{{milliseconds(5), "fenêtre-1"}};

    // What a capture of `window` left, with the user's clipboard before it.
    void captured_from(std::optional<std::string> window, ClipboardSnapshot saved) {
        memory.pending = PendingCapture{std::move(window), std::move(saved), 0};
    }

    Result<void> run(std::string_view text) {
        FakeClipboard clipboard(world);
        FakeClock clock(world);
        const ReplaceDeps deps{clipboard,
                               clock,
                               clock,
                               &focus,
                               memory,
                               [this](const char* label, char letter) -> Result<void> {
                                   world.record(std::string("inject ") + label + " " + letter);
                                   if (inject_error) return fail(*inject_error);
                                   for (const auto& fetch : fetches) {
                                       world.at(world.now + fetch.after,
                                                [who = fetch.who](World& w) { w.fetch_by(who); });
                                   }
                                   return {};
                               }};
        return run_replace(deps, text);
    }

    // The main loop's timer: looks at the give-back whenever it asks to.
    void finish() {
        FakeClipboard clipboard(world);
        FakeClock clock(world);
        while (auto next = settle_give_back(clipboard, clock, &focus, memory)) {
            ASSERT_GT(as_ms(*next), world.now) << "a look that asks for no time would spin";
            world.now = as_ms(*next);
            world.settle();
        }
    }
};

TEST(Replace, PastesTheTextUnchanged) {
    for (const char* text : {"réécrit", "", "  deux\nlignes \n", "\u2028"}) {
        Paste replace;
        replace.world.clipboard = "mot";
        ASSERT_TRUE(replace.run(text));
        EXPECT_EQ(replace.world.clipboard.value_or("(vide)"), text);
        // Nothing to give back: done once the text is fetched, no pause.
        const std::vector<std::string> expected{"0 write " + std::string(text), "0 inject Ctrl+V v",
                                                "5 fetched by someone"};
        EXPECT_EQ(replace.world.log, expected);
        EXPECT_FALSE(replace.memory.give_back);
        EXPECT_EQ(as_ms(replace.memory.paste_done), milliseconds(150)) << "the next press waits";
    }
}

// The user's clipboard (here a password) must never reach the window pasted
// into: it comes back only once that window has the rewrite.
TEST(Replace, TheUsersClipboardComesBackOnlyOnceTheTargetHasTheRewrite) {
    using F = Paste::Fetch;
    const milliseconds never{-1};
    struct Case {
        const char* name;
        std::vector<F> fetches;
        bool names_fetcher;
        std::optional<milliseconds> ping_answered_at;  // nothing: no ping on this desktop
        std::optional<milliseconds> user_copies_at;
        milliseconds returns_at;   // the paste answers the page
        milliseconds restored_at;  // never: the user's copy stays
    };
    const Case cases[] = {
        {"the target fetches at once: back 150 ms after Ctrl+V",
         {{milliseconds(5), "fenêtre-1"}},
         true,
         std::nullopt,
         std::nullopt,
         milliseconds(5),
         milliseconds(150)},
        {"the target fetches late: back at its fetch",
         {{milliseconds(400), "fenêtre-1"}},
         true,
         std::nullopt,
         std::nullopt,
         milliseconds(400),
         milliseconds(400)},
        {"a manager fetches at once, the target 1.2 s later: back after the target",
         {{milliseconds(2), "gestionnaire"}, {milliseconds(1200), "fenêtre-1"}},
         true,
         milliseconds(20),
         std::nullopt,
         milliseconds(1000),
         milliseconds(1200)},
        {"only the manager fetches: back at the bound",
         {{milliseconds(2), "gestionnaire"}},
         true,
         milliseconds(20),
         std::nullopt,
         milliseconds(1000),
         milliseconds(3000)},
        {"who fetched cannot be told: back once the target answers the ping",
         {{milliseconds(2), "gestionnaire"}, {milliseconds(790), "fenêtre-1"}},
         false,
         milliseconds(800),
         std::nullopt,
         milliseconds(2),
         milliseconds(800)},
        {"who fetched cannot be told, no ping: back at the bound",
         {{milliseconds(2), "gestionnaire"}, {milliseconds(5), "fenêtre-1"}},
         false,
         std::nullopt,
         std::nullopt,
         milliseconds(2),
         milliseconds(3000)},
        {"nobody fetches: back at the bound",
         {},
         true,
         milliseconds(20),
         std::nullopt,
         milliseconds(1000),
         milliseconds(3000)},
        {"the user copied while the paste waited",
         {},
         true,
         std::nullopt,
         milliseconds(300),
         milliseconds(300),
         never},
        {"the user copied after the fetch, before the give-back",
         {{milliseconds(5), "fenêtre-1"}},
         true,
         std::nullopt,
         milliseconds(100),
         milliseconds(5),
         never},
    };
    for (const auto& c : cases) {
        Paste replace;
        replace.fetches = c.fetches;
        replace.world.names_fetcher = c.names_fetcher;
        replace.focus.can_ping = c.ping_answered_at.has_value();
        replace.focus.ping_answered_at = c.ping_answered_at;
        replace.captured_from("fenêtre-1",
                              ClipboardSnapshot{{{"UTF8_STRING", "secret"}, kImage}, {}});
        if (c.user_copies_at) {
            replace.world.at(*c.user_copies_at, [](World& w) { w.app_copies("à moi"); });
        }
        // What each fetcher got, as it fetched.
        std::vector<std::string> got;
        for (const auto& fetch : c.fetches) {
            replace.world.at(fetch.after, [&got, who = fetch.who](World& w) {
                got.push_back(who + ": " + w.clipboard.value_or("(vide)"));
            });
        }
        ASSERT_TRUE(replace.run("réécrit")) << c.name;
        EXPECT_EQ(replace.world.now, c.returns_at) << c.name;
        EXPECT_EQ(replace.memory.paste_done, SteadyTime(std::max(c.returns_at, milliseconds(150))))
            << c.name;
        replace.finish();
        EXPECT_FALSE(replace.memory.give_back) << c.name;
        std::vector<std::string> restores;
        for (const auto& line : replace.world.log) {
            if (line.find(" restore ") != std::string::npos) restores.push_back(line);
        }
        if (c.restored_at == never) {
            EXPECT_TRUE(restores.empty()) << c.name;
            EXPECT_EQ(replace.world.clipboard.value_or("(vide)"), "à moi") << c.name;
        } else {
            EXPECT_EQ(restores, std::vector<std::string>{std::to_string(c.restored_at.count()) +
                                                         " restore 2"})
                << c.name;
            EXPECT_EQ(replace.world.clipboard.value_or("(vide)"), "secret") << c.name;
            ASSERT_EQ(replace.world.other_forms.size(), 1u) << c.name;
            EXPECT_EQ(replace.world.other_forms[0].data, kImage.data) << c.name;
        }
        for (const auto& line : got) {
            if (line.starts_with("fenêtre-1")) {
                EXPECT_EQ(line, "fenêtre-1: réécrit") << c.name;
            }
        }
        EXPECT_FALSE(replace.memory.pending) << "one paste per capture";
    }
}

TEST(Replace, AnUnknownTargetCountsAnyFetchAsUnrecognised) {
    Paste replace;
    replace.fetches = {{milliseconds(2), "gestionnaire"}};
    replace.focus.window = std::nullopt;
    replace.focus.can_ping = false;
    replace.captured_from(std::nullopt, ClipboardSnapshot{{{"UTF8_STRING", "secret"}}, {}});
    ASSERT_TRUE(replace.run("réécrit"));
    EXPECT_EQ(replace.world.log.back(), "2 fetched by someone");
    replace.finish();
    EXPECT_EQ(replace.world.log.back(), "3000 restore 1") << "nothing tells: the bound";
}

TEST(Replace, AnEmptyClipboardStaysEmpty) {
    Paste replace;
    replace.captured_from("fenêtre-1", ClipboardSnapshot{});
    ASSERT_TRUE(replace.run("réécrit"));
    replace.finish();
    EXPECT_FALSE(replace.world.clipboard.has_value());
    EXPECT_TRUE(replace.world.other_forms.empty());
}

TEST(Replace, OnlyIntoTheWindowTheTextCameFrom) {
    struct Case {
        std::optional<std::string> focused_now;
        bool pasted;
    };
    const Case cases[] = {
        {"fenêtre-1", true},
        {"fenêtre-2", false},
        {std::nullopt, true},  // cannot tell: paste as before
    };
    for (const auto& c : cases) {
        Paste replace;
        replace.captured_from("fenêtre-1", ClipboardSnapshot{{{"UTF8_STRING", "avant"}}, {}});
        replace.focus.window = c.focused_now;
        const auto result = replace.run("réécrit");
        EXPECT_EQ(static_cast<bool>(result), c.pasted);
        const bool injected = std::any_of(replace.world.log.begin(), replace.world.log.end(),
                                          [](const auto& l) { return l.ends_with("Ctrl+V v"); });
        EXPECT_EQ(injected, c.pasted);
        if (!c.pasted) {
            EXPECT_EQ(result.error().message,
                      "Le texte réécrit est dans le presse-papiers : la fenêtre a changé.");
            EXPECT_EQ(replace.world.clipboard.value_or("(vide)"), "réécrit")
                << "left for a paste by hand";
        }
    }
}

TEST(Replace, Failures) {
    {
        Paste replace;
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
        replace.captured_from("fenêtre-1", ClipboardSnapshot{{{"UTF8_STRING", "avant"}}, {}});
        replace.inject_error = message;
        const auto result = replace.run("réécrit");
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, message);
        EXPECT_EQ(replace.world.clipboard.value_or("(vide)"), "réécrit")
            << "left for a paste by hand";
    }
}

}  // namespace
}  // namespace quillet::testing
