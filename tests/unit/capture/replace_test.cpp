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
    // When the focused application fetches a paste (never: nullopt).
    std::optional<milliseconds> fetch_after = milliseconds(5);

    // What a capture of `window` left, with the user's clipboard before it.
    void captured_from(std::string window, ClipboardSnapshot saved) {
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
                                   if (fetch_after) {
                                       world.at(world.now + *fetch_after,
                                                [](World& w) { w.fetched = true; });
                                   }
                                   return {};
                               }};
        return run_replace(deps, text);
    }

    // The timer set for the give-back fires (at its due time, or at once
    // when `early`, as a new capture would call it).
    void finish(bool early = false) {
        if (!early && memory.give_back)
            world.now = std::max(world.now, as_ms(memory.give_back->due));
        world.settle();
        FakeClipboard clipboard(world);
        FakeClock clock(world);
        finish_paste(clipboard, clock, clock, memory);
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
                                                "5 fetched"};
        EXPECT_EQ(replace.world.log, expected);
        EXPECT_FALSE(replace.memory.give_back);
        EXPECT_EQ(as_ms(replace.memory.paste_done), milliseconds(150)) << "the next press waits";
    }
}

TEST(Replace, TheUsersClipboardComesBackOnceThePasteHasSettled) {
    struct Case {
        const char* name;
        std::optional<milliseconds> fetch_after;
        std::optional<milliseconds> user_copies_at;
        std::vector<std::string> log;  // until the paste returns
        milliseconds returns_at;
        std::vector<std::string> log_after;  // once the give-back timer fired
        bool restored;
    };
    const Case cases[] = {
        {"fetched at once: returns then, gives back 150 ms after Ctrl+V",
         milliseconds(5),
         std::nullopt,
         {"0 write réécrit", "0 inject Ctrl+V v", "5 fetched"},
         milliseconds(5),
         {"150 restore 2"},
         true},
        {"fetched late",
         milliseconds(400),
         std::nullopt,
         {"0 write réécrit", "0 inject Ctrl+V v", "400 fetched", "400 restore 2"},
         milliseconds(400),
         {},
         true},
        {"never fetched: at most 1 s",
         std::nullopt,
         std::nullopt,
         {"0 write réécrit", "0 inject Ctrl+V v", "1000 not fetched", "1000 restore 2"},
         milliseconds(1000),
         {},
         true},
        {"the user copied meanwhile",
         std::nullopt,
         milliseconds(300),
         {"0 write réécrit", "0 inject Ctrl+V v", "300 not fetched"},
         milliseconds(300),
         {},
         false},
        {"the user copied before the give-back",
         milliseconds(5),
         milliseconds(100),
         {"0 write réécrit", "0 inject Ctrl+V v", "5 fetched"},
         milliseconds(5),
         {},
         false},
    };
    for (const auto& c : cases) {
        Paste replace;
        replace.fetch_after = c.fetch_after;
        replace.captured_from("fenêtre-1",
                              ClipboardSnapshot{{{"UTF8_STRING", "avant"}, kImage}, {}});
        if (c.user_copies_at) {
            replace.world.at(*c.user_copies_at, [](World& w) { w.app_copies("à moi"); });
        }
        ASSERT_TRUE(replace.run("réécrit")) << c.name;
        EXPECT_EQ(replace.world.log, c.log) << c.name;
        EXPECT_EQ(replace.world.now, c.returns_at) << c.name;
        EXPECT_EQ(replace.memory.paste_done, SteadyTime(std::max(c.returns_at, milliseconds(150))))
            << c.name;
        const auto returned = replace.world.log.size();
        replace.finish();
        const std::vector<std::string> after(replace.world.log.begin() + returned,
                                             replace.world.log.end());
        EXPECT_EQ(after, c.log_after) << c.name;
        EXPECT_FALSE(replace.memory.give_back) << c.name;
        if (c.restored) {
            EXPECT_EQ(replace.world.clipboard.value_or("(vide)"), "avant") << c.name;
            ASSERT_EQ(replace.world.other_forms.size(), 1u) << c.name;
            EXPECT_EQ(replace.world.other_forms[0].data, kImage.data) << c.name;
        } else {
            EXPECT_EQ(replace.world.clipboard.value_or("(vide)"), "à moi") << c.name;
        }
        EXPECT_FALSE(replace.memory.pending) << "one paste per capture";
        replace.finish();
        EXPECT_EQ(replace.world.log.size(), returned + c.log_after.size()) << "given back once";
    }
}

TEST(Replace, AnEarlyFinishWaitsForThePasteToSettle) {
    Paste replace;
    replace.captured_from("fenêtre-1", ClipboardSnapshot{{{"UTF8_STRING", "avant"}}, {}});
    ASSERT_TRUE(replace.run("réécrit"));
    replace.finish(/*early=*/true);
    const std::vector<std::string> expected{"0 write réécrit", "0 inject Ctrl+V v", "5 fetched",
                                            "5 sleep 145", "150 restore 1"};
    EXPECT_EQ(replace.world.log, expected);
    EXPECT_EQ(replace.world.clipboard.value_or("(vide)"), "avant");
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
