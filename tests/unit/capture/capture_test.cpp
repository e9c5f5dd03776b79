#include "capture/capture.hpp"
#include "capture/capture_error.hpp"
#include "capture/payloads.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "fakes.hpp"

namespace quillet::testing {
namespace {

struct Emitted {
    std::string event;
    std::string payload;
};

// One capture against the simulated desktop. `inject_error` maps a letter to
// the message its injection fails with.
struct Press {
    World world;
    Json option;  // the stored selectAllBeforeRewrite value
    std::map<char, Error> inject_error;
    std::vector<Emitted> emitted;

    CaptureMemory memory;
    FakeFocus focus{world};
    bool with_focus = false;

    CaptureOutcome capture() {
        FakeClipboard clipboard(world);
        FakeClock clock(world);
        const CaptureDeps deps{
            clipboard,
            clock,
            clock,
            with_focus ? &focus : nullptr,
            memory,
            [this](const char* label, char letter) -> Result<void> {
                world.record(std::string("inject ") + label);
                if (letter == 'c') copy_requested_at = world.now;
                if (auto it = inject_error.find(letter); it != inject_error.end())
                    return tl::unexpected(it->second);
                if (on_inject) on_inject(letter, world);
                return {};
            },
            [this] { return option; },
            [this](std::string_view event, const OrderedJson& payload) {
                emitted.push_back({std::string(event), payload.dump()});
            },
        };
        return run_capture(deps);
    }

    // What the focused application does when it gets Ctrl+letter.
    std::function<void(char, World&)> on_inject;
    milliseconds copy_requested_at{-1};

    // The application copies `text` `delay` after Ctrl+C.
    void copies(std::string text, milliseconds delay = milliseconds(3)) {
        on_inject = [text = std::move(text), delay](char letter, World& w) {
            if (letter != 'c') return;
            w.at(w.now + delay, [text](World& inner) { inner.app_copies(text); });
        };
    }

    std::vector<milliseconds> read_times() const {
        std::vector<milliseconds> times;
        for (const auto& line : world.log) {
            if (line.ends_with(" read")) times.emplace_back(std::stoll(line));
        }
        return times;
    }
};

std::string error_payload(const std::string& message, const std::string& code) {
    return R"({"message":")" + message + R"(","code":")" + code +
           R"(","startedAtMs":1700000000123})";
}

TEST(Capture, SelectionArrivesTrimmed) {
    struct Case {
        const char* selection;
        const char* expected;
    };
    const Case cases[] = {
        {"  mot\n", "mot"},
        {"\t\u00a0ligne un\r\nligne deux\u3000\u2029", "ligne un\r\nligne deux"},
        {"déjà vu", "déjà vu"},
        {"\u200bzéro\u200b", "\u200bzéro\u200b"},  // zero-width space is not white space
    };
    for (const auto& c : cases) {
        Press run;
        run.world.clipboard = "avant";
        run.copies(c.selection);
        const auto outcome = run.capture();
        ASSERT_TRUE(outcome.text) << c.selection;
        EXPECT_EQ(*outcome.text, c.expected);
        ASSERT_EQ(run.emitted.size(), 1u);
        EXPECT_EQ(run.emitted[0].event, "rewrite-request");
        EXPECT_EQ(run.emitted[0].payload,
                  OrderedJson({{"text", c.expected}, {"startedAtMs", 1700000000123}}).dump());
        // The copied selection stays on the clipboard until the paste.
        EXPECT_EQ(run.world.clipboard, c.selection);
        // Read as soon as the clipboard changes, not at the next poll.
        EXPECT_EQ(run.read_times(), (std::vector<milliseconds>{milliseconds(3)}));
    }
}

TEST(Capture, StepsRunInOrder) {
    Press run;
    run.world.clipboard = "avant";
    run.copies("mot");
    run.capture();
    const std::vector<std::string> expected{
        "0 snapshot",                        // save
        "0 write __QUILLET_NO_SELECTION__",  // marker
        "0 inject Ctrl+C",
        "3 read",
    };
    EXPECT_EQ(run.world.log, expected);
}

TEST(Capture, NothingArrivesUntilTheDeadline) {
    struct Case {
        const char* name;
        std::optional<std::string> copied;  // nullopt: the application does nothing
    };
    const Case cases[] = {
        {"no reaction", std::nullopt},
        {"white space only", std::string(" \n\t\u00a0 ")},
        {"the marker itself", std::string("__QUILLET_NO_SELECTION__")},
    };
    for (const auto& c : cases) {
        Press run;
        run.world.clipboard = "avant";
        if (c.copied) run.copies(*c.copied, milliseconds(40));
        const auto outcome = run.capture();
        ASSERT_FALSE(outcome.text) << c.name;
        EXPECT_EQ(outcome.text.error().message, "Aucun texte sélectionné.");
        ASSERT_EQ(run.emitted.size(), 1u);
        EXPECT_EQ(run.emitted[0].event, "rewrite-capture-error");
        EXPECT_EQ(run.emitted[0].payload,
                  error_payload("Aucun texte sélectionné.", "no_selection"));
        // Without a change, a look every 40 ms; the one at or after 500 is the last.
        const auto reads = run.read_times();
        ASSERT_EQ(reads.size(), 13u) << c.name;
        for (std::size_t i = 0; i < reads.size(); ++i) {
            EXPECT_EQ(reads[i], milliseconds(40 * static_cast<long>(i + 1)));
        }
        EXPECT_EQ(run.world.clipboard, "avant") << c.name;
        EXPECT_EQ(run.world.log.back(), "520 restore 1");
        EXPECT_FALSE(run.memory.pending) << "nothing waits for a paste";
    }
}

TEST(Capture, SelectionArrivingAroundTheDeadline) {
    struct Case {
        int copied_after_ms;
        bool captured;
    };
    const Case cases[] = {{479, true}, {510, true}, {520, true}, {521, false}};
    for (const auto& c : cases) {
        Press run;
        run.copies("tard", milliseconds(c.copied_after_ms));
        const auto outcome = run.capture();
        EXPECT_EQ(static_cast<bool>(outcome.text), c.captured) << c.copied_after_ms;
        EXPECT_EQ(run.emitted.size(), 1u);
    }
}

TEST(Capture, ASlowApplicationGetsUpToTwoSeconds) {
    struct Case {
        const char* name;
        bool can_ping;
        std::optional<int> ping_answered_ms;
        int copied_after_ms;  // -1: never
        bool captured;
        int ended_ms;
    };
    const Case cases[] = {
        {"keys handled late, then the copy", true, 900, 1000, true, 1000},
        {"keys handled late, nothing selected", true, 900, -1, false, 1120},
        {"never handles the keys", true, std::nullopt, -1, false, 2000},
        {"copies while still busy", true, std::nullopt, 1900, true, 1900},
        {"handled in time: the usual deadline", true, 100, -1, false, 520},
        {"no way to ask", false, std::nullopt, 900, false, 520},
    };
    for (const auto& c : cases) {
        Press run;
        run.with_focus = true;
        run.focus.can_ping = c.can_ping;
        if (c.ping_answered_ms) run.focus.ping_answered_at = milliseconds(*c.ping_answered_ms);
        if (c.copied_after_ms >= 0) run.copies("lent", milliseconds(c.copied_after_ms));
        const auto outcome = run.capture();
        EXPECT_EQ(static_cast<bool>(outcome.text), c.captured) << c.name;
        EXPECT_EQ(run.world.now, milliseconds(c.ended_ms)) << c.name;
    }
}

TEST(Capture, TheUsersWholeClipboardComesBackOnFailure) {
    const ClipboardItem image{"image/png", std::string("\x89PNG\r\n\x1a\n\0\0", 10)};
    struct Case {
        const char* name;
        std::optional<std::string> text;
        std::vector<ClipboardItem> forms;
    };
    const Case cases[] = {
        {"text and an image", "avant", {image}},
        {"an image alone", std::nullopt, {image}},
        {"empty: stays empty, no marker left", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        Press run;
        run.world.clipboard = c.text;
        run.world.other_forms = c.forms;
        const auto outcome = run.capture();
        ASSERT_FALSE(outcome.text) << c.name;
        EXPECT_EQ(run.world.clipboard, c.text) << c.name;
        ASSERT_EQ(run.world.other_forms.size(), c.forms.size()) << c.name;
        if (!c.forms.empty()) {
            EXPECT_EQ(run.world.other_forms[0].data, image.data) << c.name;
        }
    }
}

TEST(Capture, AnUnreadableClipboardLeavesNoMarker) {
    Press run;
    run.world.clipboard = "avant";
    run.world.fail_snapshot = true;
    const auto outcome = run.capture();
    ASSERT_FALSE(outcome.text);
    EXPECT_FALSE(run.world.clipboard) << "emptied rather than left with the marker";
}

TEST(Capture, SuccessKeepsTheSnapshotAndWindowForThePaste) {
    Press run;
    run.with_focus = true;
    run.world.clipboard = "avant";
    run.copies("mot");
    ASSERT_TRUE(run.capture().text);
    ASSERT_TRUE(run.memory.pending);
    EXPECT_EQ(run.memory.pending->window, "fenêtre-1");
    ASSERT_TRUE(run.memory.pending->saved);
    EXPECT_EQ(run.memory.pending->saved->items.at(0).data, "avant");

    // A second press before the paste: the clipboard holds only the first
    // capture's copy, so the user's own content stays the one to give back.
    run.copies("mot2");
    ASSERT_TRUE(run.capture().text);
    EXPECT_EQ(run.memory.pending->saved->items.at(0).data, "avant");

    // After the user copied something of their own, that is what comes back.
    run.world.app_copies("copie de l'utilisateur");
    run.copies("mot3");
    ASSERT_TRUE(run.capture().text);
    EXPECT_EQ(run.memory.pending->saved->items.at(0).data, "copie de l'utilisateur");
}

TEST(Capture, APressBeforeTheGiveBackKeepsTheUsersClipboardWithoutPuttingItBack) {
    // The last paste left the rewrite on the clipboard; the user's content
    // still waits for the target's fetch. Putting it back now would hand it
    // to a target still reading.
    for (const bool someone_copied : {false, true}) {
        Press run;
        run.world.clipboard = "réécrit";
        run.world.ours = true;
        if (someone_copied) run.world.app_copies("copie d'ailleurs");
        run.memory.give_back = PendingGiveBack{ClipboardSnapshot{{{"UTF8_STRING", "avant"}}, {}},
                                               "fenêtre-1",
                                               SteadyTime(milliseconds(150)),
                                               SteadyTime(milliseconds(3000)),
                                               false,
                                               1};
        run.world.now = milliseconds(40);
        run.copies("mot");
        ASSERT_TRUE(run.capture().text);
        EXPECT_FALSE(run.memory.give_back);
        ASSERT_TRUE(run.memory.pending && run.memory.pending->saved);
        const std::string kept = someone_copied ? "copie d'ailleurs" : "avant";
        EXPECT_EQ(run.memory.pending->saved->items.at(0).data, kept) << "never the rewrite";
        ASSERT_GE(run.world.log.size(), 1u);
        EXPECT_EQ(run.world.log[0],
                  someone_copied ? "40 snapshot" : "40 write " + std::string(kNoSelectionMarker))
            << "no pause, nothing put back";
    }
}

TEST(Capture, FailedReadEndsAtOnceAndRestores) {
    Press run;
    run.world.clipboard = "avant";
    run.world.no_text_error = "aucun format texte";
    // The application copies files: no text form at all.
    run.on_inject = [](char letter, World& w) {
        if (letter == 'c') w.app_copies(std::nullopt, {{"text/uri-list", "file:///a"}});
    };
    const auto outcome = run.capture();
    ASSERT_FALSE(outcome.text);
    EXPECT_EQ(outcome.text.error().message,
              "Permission presse-papier refusée : aucun format texte");
    EXPECT_EQ(run.read_times(), (std::vector<milliseconds>{milliseconds(0)}));
    ASSERT_EQ(run.emitted.size(), 1u);
    EXPECT_EQ(
        run.emitted[0].payload,
        error_payload("Permission presse-papier refusée : aucun format texte", "clipboard_failed"));
    EXPECT_EQ(run.world.clipboard, "avant");
}

TEST(Capture, InjectionFailuresPassTheMessageOnAndRestore) {
    struct Case {
        bool select_all;
        char failing;
        const char* message;
    };
    const Case cases[] = {
        {false, 'c', "Impossible de simuler Ctrl+C : bloqué"},
        {true, 'a', "Impossible de simuler Ctrl+A : bloqué"},
        {true, 'c', "Impossible de simuler Ctrl+C : bloqué"},
        {false, 'c', "receiving on a closed channel"},
    };
    for (const auto& c : cases) {
        Press run;
        run.world.clipboard = "avant";
        run.option = c.select_all;
        run.inject_error[c.failing] = Error{c.message};
        const auto outcome = run.capture();
        ASSERT_FALSE(outcome.text);
        EXPECT_EQ(outcome.text.error().message, c.message);
        ASSERT_EQ(run.emitted.size(), 1u);
        EXPECT_EQ(run.emitted[0].payload, error_payload(c.message, "keys_failed"));
        EXPECT_EQ(run.world.clipboard, "avant");
        EXPECT_TRUE(run.read_times().empty()) << "no polling after a failed injection";
    }
}

// The page shows its text by the code: the backend's own reason goes through
// (which facility is missing, a permission refused or still asked), else the
// step that failed names it.
TEST(Capture, EveryFailureCarriesTheReasonsCode) {
    struct Case {
        const char* name;
        std::function<void(Press&)> arrange;
        const char* code;
    };
    const auto inject_fails = [](std::string code) {
        return [code](Press& run) { run.inject_error['c'] = Error{"refusé", code}; };
    };
    const Case cases[] = {
        {"nothing selected", [](Press&) {}, "no_selection"},
        {"no key strokes here", inject_fails("keys_missing"), "keys_missing"},
        {"permission pending", inject_fails("permission_pending"), "permission_pending"},
        {"permission refused", inject_fails("permission_refused"), "permission_refused"},
        {"keys failed, no reason given", inject_fails(""), "keys_failed"},
        {"a reason the capture does not know", inject_fails("mystère"), "keys_failed"},
        {"no clipboard here",
         [](Press& run) {
             run.world.fail_writes = true;
             run.world.write_error_code = "clipboard_missing";
         },
         "clipboard_missing"},
        {"marker write failed, no reason given", [](Press& run) { run.world.fail_writes = true; },
         "clipboard_failed"},
        {"copied files",
         [](Press& run) {
             run.world.no_text_code = "clipboard_not_text";
             run.on_inject = [](char, World& w) { w.app_copies(std::nullopt); };
         },
         "clipboard_not_text"},
        {"copied too much",
         [](Press& run) {
             run.world.no_text_code = "clipboard_too_large";
             run.on_inject = [](char, World& w) { w.app_copies(std::nullopt); };
         },
         "clipboard_too_large"},
    };
    for (const auto& c : cases) {
        Press run;
        run.world.clipboard = "avant";
        c.arrange(run);
        const auto outcome = run.capture();
        ASSERT_FALSE(outcome.text) << c.name;
        ASSERT_EQ(run.emitted.size(), 1u) << c.name;
        const auto payload = Json::parse(run.emitted[0].payload);
        EXPECT_EQ(payload.at("code"), c.code) << c.name;
        EXPECT_EQ(payload.at("message"), outcome.text.error().message) << c.name;
    }
}

TEST(CaptureErrorCodes, NamesAreUniqueAndReadBack) {
    const CaptureErrorCode all[] = {
#define QUILLET_CAPTURE_ERROR_LIST(name, text) CaptureErrorCode::name,
        QUILLET_CAPTURE_ERROR_CODES(QUILLET_CAPTURE_ERROR_LIST)
#undef QUILLET_CAPTURE_ERROR_LIST
    };
    std::set<std::string_view> seen;
    for (const auto code : all) {
        const auto name = capture_error_name(code);
        EXPECT_FALSE(name.empty());
        EXPECT_TRUE(seen.insert(name).second) << name << " twice";
        EXPECT_EQ(capture_error_code(name), code) << name;
        // The page's union is written with the same names: lower snake case only.
        EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string_view::npos)
            << name;
    }
    EXPECT_FALSE(capture_error_code(""));
    EXPECT_FALSE(capture_error_code("No_Selection"));
}

TEST(Capture, FailedRestoreIsIgnored) {
    Press run;
    run.world.clipboard = "avant";
    run.world.fail_writes_after_first = true;
    const auto outcome = run.capture();
    ASSERT_FALSE(outcome.text);
    EXPECT_EQ(outcome.text.error().message, "Aucun texte sélectionné.");
    EXPECT_EQ(run.world.writes, 2);
    EXPECT_EQ(run.emitted.size(), 1u);
}

TEST(Capture, FailedMarkerWriteTouchesNothingElse) {
    Press run;
    run.world.clipboard = "avant";
    run.world.fail_writes = true;
    const auto outcome = run.capture();
    ASSERT_FALSE(outcome.text);
    EXPECT_EQ(outcome.text.error().message,
              "Impossible d'écrire dans le presse-papier : écriture refusée");
    const std::vector<std::string> expected{"0 snapshot", "0 write __QUILLET_NO_SELECTION__"};
    EXPECT_EQ(run.world.log, expected);
    ASSERT_EQ(run.emitted.size(), 1u);
    EXPECT_EQ(run.emitted[0].event, "rewrite-capture-error");
}

TEST(Capture, AWindowOurKeysCannotServeGetsNoKeysAndKeepsItsClipboard) {
    const std::tuple<KeyBarrier, std::string_view, std::string> cases[] = {
        {KeyBarrier::Elevated, kElevatedWindowMessage, "target_elevated"},
        {KeyBarrier::Console, kConsoleWindowMessage, "target_console"},
    };
    for (const auto& [barrier, message, code] : cases) {
        SCOPED_TRACE(std::string(message));
        Press run;
        run.with_focus = true;
        run.focus.barrier = barrier;
        run.world.clipboard = "avant";
        run.copies("ne doit pas venir");
        const auto outcome = run.capture();
        ASSERT_FALSE(outcome.text);
        EXPECT_EQ(outcome.text.error().message, message);
        // No marker, no snapshot, no key: the clipboard is the user's.
        EXPECT_EQ(run.world.log, std::vector<std::string>{});
        EXPECT_EQ(run.world.clipboard, "avant");
        ASSERT_EQ(run.emitted.size(), 1u);
        EXPECT_EQ(run.emitted[0].payload, error_payload(std::string(message), code));
    }
}

TEST(Capture, SelectAllOnlyForJsonTrue) {
    struct Case {
        Json value;
        bool select_all;
    };
    const Case cases[] = {
        {true, true},
        {false, false},
        {"true", false},
        {1, false},
        {Json(), false},
        {Json::object({{"v", true}}), false},
        {Json::array({true}), false},
    };
    for (const auto& c : cases) {
        Press run;
        run.option = c.value;
        run.copies("tout");
        run.capture();
        std::vector<std::string> expected{"0 snapshot", "0 write __QUILLET_NO_SELECTION__"};
        if (c.select_all) {
            expected.insert(expected.end(),
                            {"0 inject Ctrl+A", "0 sleep 40", "40 inject Ctrl+C", "43 read"});
        } else {
            expected.insert(expected.end(), {"0 inject Ctrl+C", "3 read"});
        }
        EXPECT_EQ(run.world.log, expected) << c.value.dump();
    }
}

TEST(Capture, DeadlineCountsFromTheCopyRequest) {
    Press run;
    run.option = true;
    run.capture();
    const auto reads = run.read_times();
    // Ctrl+A's 40 ms pause comes before the deadline is set: last read 520 ms after Ctrl+C.
    EXPECT_EQ(run.copy_requested_at, milliseconds(40));
    EXPECT_EQ(reads.back(), milliseconds(560));
}

TEST(Payloads, CompactOrderedAndEscaped) {
    EXPECT_EQ(rewrite_request_payload("a \"b\"\n\\c\té\u2028", 42).dump(),
              "{\"text\":\"a \\\"b\\\"\\n\\\\c\\té\u2028\",\"startedAtMs\":42}");
    EXPECT_EQ(
        capture_error_payload("Aucun texte sélectionné.", CaptureErrorCode::NoSelection, 0).dump(),
        "{\"message\":\"Aucun texte sélectionné.\",\"code\":\"no_selection\","
        "\"startedAtMs\":0}");
    EXPECT_EQ(rewrite_request_payload("x", 18446744073709551615ull).dump(),
              "{\"text\":\"x\",\"startedAtMs\":18446744073709551615}");
}

}  // namespace
}  // namespace quillet::testing
