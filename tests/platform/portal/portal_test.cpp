// The portal clients against stand_in_portal.py on the private session bus
// that ctest starts (dbus-run-session).
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/portal/host_registry.hpp"
#include "platform/portal/portal_bus.hpp"
#include "platform/portal/portal_clipboard.hpp"
#include "platform/portal/portal_key_injector.hpp"
#include "platform/portal/portal_shortcuts.hpp"
#include "platform/portal/remote_desktop_session.hpp"

namespace quillet {
namespace {

using namespace std::chrono_literals;
using portal::VariantPtr;

// The stand-in portal, started for one test and stopped after it.
class StandIn {
public:
    explicit StandIn(std::vector<std::string> options) {
        std::vector<std::string> argv{"/usr/bin/python3", QUILLET_STAND_IN_PORTAL};
        argv.insert(argv.end(), options.begin(), options.end());
        pid_ = fork();
        if (pid_ == 0) {
            std::vector<char*> raw;
            for (auto& a : argv) raw.push_back(a.data());
            raw.push_back(nullptr);
            execv(raw[0], raw.data());
            _exit(127);
        }
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!has_owner() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
        }
    }
    ~StandIn() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        // The next test's stand-in takes the name afresh.
        while (has_owner()) std::this_thread::sleep_for(10ms);
        g_object_unref(bus_);
    }

    bool has_owner() {
        VariantPtr reply(g_dbus_connection_call_sync(
            bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "NameHasOwner", g_variant_new("(s)", portal::kBusName), G_VARIANT_TYPE("(b)"),
            G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr));
        gboolean owned = FALSE;
        if (reply) g_variant_get(reply.get(), "(b)", &owned);
        return owned != FALSE;
    }

    VariantPtr control(const char* method, GVariant* parameters = nullptr) {
        GError* error = nullptr;
        VariantPtr reply(g_dbus_connection_call_sync(
            bus_, portal::kBusName, "/org/quillet/StandIn", "org.quillet.StandIn", method,
            parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error));
        EXPECT_EQ(error, nullptr) << method << ": " << (error ? error->message : "");
        if (error != nullptr) g_error_free(error);
        return reply;
    }

    // What quillet asked the portal, in order.
    std::vector<std::string> calls() {
        std::vector<std::string> out;
        auto reply = control("Calls");
        if (!reply) return out;
        GVariantIter* iter = nullptr;
        g_variant_get(reply.get(), "(as)", &iter);
        const char* call = nullptr;
        while (g_variant_iter_next(iter, "&s", &call)) out.emplace_back(call);
        g_variant_iter_free(iter);
        return out;
    }

    std::vector<std::string> calls_starting(const std::string& prefix) {
        std::vector<std::string> out;
        for (auto& c : calls()) {
            if (c.starts_with(prefix)) out.push_back(c);
        }
        return out;
    }

private:
    pid_t pid_ = -1;
    GDBusConnection* bus_ = nullptr;
};

std::shared_ptr<portal::Bus> connect() {
    auto bus = portal::Bus::connect();
    EXPECT_TRUE(bus.has_value());
    return *bus;
}

std::filesystem::path temporary_token_file() {
    auto dir = std::filesystem::temp_directory_path() /
               ("quillet-portal-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto file = dir / "token";
    std::filesystem::remove(file);
    return file;
}

TEST(PortalKeys, CtrlLetterReachesThePortalAsKeysymsInOrder) {
    StandIn portal({});
    auto bus = connect();
    auto session = portal::RemoteDesktopSession::start(bus, {});
    session->wait_settled(10s);
    ASSERT_EQ(session->state(), portal::RemoteDesktopSession::State::Ready)
        << session->handle().error().message;
    PortalKeyInjector injector(session);
    const KeyEvent events[] = {{InjectedKey::control(), true},
                               {InjectedKey::of_letter('c'), true},
                               {InjectedKey::of_letter('c'), false},
                               {InjectedKey::control(), false}};
    ASSERT_TRUE(injector.send(events));
    EXPECT_EQ(portal.calls_starting("RemoteDesktop.NotifyKeyboardKeysym"),
              (std::vector<std::string>{"RemoteDesktop.NotifyKeyboardKeysym 65507 1",
                                        "RemoteDesktop.NotifyKeyboardKeysym 99 1",
                                        "RemoteDesktop.NotifyKeyboardKeysym 99 0",
                                        "RemoteDesktop.NotifyKeyboardKeysym 65507 0"}));
    // Asked once, keyboard only, in the portal's order.
    auto calls = portal.calls();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[0], "RemoteDesktop.CreateSession");
    EXPECT_TRUE(calls[1].starts_with("RemoteDesktop.SelectDevices ")) << calls[1];
    EXPECT_NE(calls[1].find("types=1"), std::string::npos) << calls[1];
    EXPECT_EQ(calls[2], "RemoteDesktop.Start");
    EXPECT_EQ(portal.calls_starting("RemoteDesktop.Start").size(), 1u);
}

TEST(PortalKeys, TheGrantIsRememberedOnlyWhereThePortalVersionAllowsIt) {
    const auto token_file = temporary_token_file();
    {
        StandIn portal({"--remote-desktop-version", "1"});
        auto session = portal::RemoteDesktopSession::start(connect(), {false, token_file});
        session->wait_settled(10s);
        ASSERT_EQ(session->state(), portal::RemoteDesktopSession::State::Ready);
        const auto select = portal.calls_starting("RemoteDesktop.SelectDevices");
        ASSERT_EQ(select.size(), 1u);
        EXPECT_EQ(select[0], "RemoteDesktop.SelectDevices types=1");
        EXPECT_FALSE(std::filesystem::exists(token_file));
    }
    std::string first_token;
    {
        StandIn portal({"--remote-desktop-version", "2"});
        auto session = portal::RemoteDesktopSession::start(connect(), {false, token_file});
        session->wait_settled(10s);
        ASSERT_EQ(session->state(), portal::RemoteDesktopSession::State::Ready);
        EXPECT_EQ(portal.calls_starting("RemoteDesktop.SelectDevices"),
                  std::vector<std::string>{"RemoteDesktop.SelectDevices persist_mode=2 types=1"});
        std::ifstream in(token_file);
        std::getline(in, first_token);
        EXPECT_FALSE(first_token.empty());
        EXPECT_EQ(std::filesystem::status(token_file).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    {
        // The next run hands the token back.
        StandIn portal({"--remote-desktop-version", "2"});
        auto session = portal::RemoteDesktopSession::start(connect(), {false, token_file});
        session->wait_settled(10s);
        EXPECT_EQ(portal.calls_starting("RemoteDesktop.SelectDevices"),
                  std::vector<std::string>{"RemoteDesktop.SelectDevices persist_mode=2 "
                                           "restore_token=" +
                                           first_token + " types=1"});
    }
    std::filesystem::remove_all(token_file.parent_path());
}

// A file or link left at the temporary name (a crash, another user's trick in
// a shared folder) is never written through: the token goes to a new file,
// private from its creation.
TEST(PortalKeys, TheTokenGoesToAFreshPrivateFileNeverThroughALeftover) {
    namespace fs = std::filesystem;
    const auto token_file = temporary_token_file();
    const auto victim = token_file.parent_path() / "victim";
    { std::ofstream(victim) << "unchanged\n"; }
    fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read);
    fs::create_symlink(victim, token_file.string() + ".new");
    {
        StandIn portal({"--remote-desktop-version", "2"});
        auto session = portal::RemoteDesktopSession::start(connect(), {false, token_file});
        session->wait_settled(10s);
        ASSERT_EQ(session->state(), portal::RemoteDesktopSession::State::Ready);
    }
    std::string victim_text;
    std::getline(std::ifstream(victim), victim_text);
    EXPECT_EQ(victim_text, "unchanged");
    EXPECT_EQ(fs::status(victim).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(token_file)));
    std::string token;
    std::getline(std::ifstream(token_file), token);
    EXPECT_FALSE(token.empty());
    EXPECT_EQ(fs::status(token_file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    fs::remove_all(token_file.parent_path());
}

TEST(PortalKeys, ARememberedGrantSkipsTheDialogOnTheNextRun) {
    const auto token_file = temporary_token_file();
    StandIn portal({"--remote-desktop-version", "2"});
    for (const char* expected : {"Dialog shown", "Dialog skipped"}) {
        SCOPED_TRACE(expected);
        auto session = portal::RemoteDesktopSession::start(connect(), {false, token_file});
        session->wait_settled(10s);
        ASSERT_EQ(session->state(), portal::RemoteDesktopSession::State::Ready);
        EXPECT_EQ(portal.calls_starting("Dialog").back(), expected);
    }
    std::filesystem::remove_all(token_file.parent_path());
}

TEST(PortalKeys, ARefusedPermissionSendsNothingAndSaysWhy) {
    StandIn portal({"--refuse"});
    auto session = portal::RemoteDesktopSession::start(connect(), {});
    session->wait_settled(10s);
    // The portal closes the refused session just after its answer: still
    // named a refusal.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(session->state(), portal::RemoteDesktopSession::State::Refused);
    PortalKeyInjector injector(session);
    const KeyEvent events[] = {{InjectedKey::control(), true}, {InjectedKey::control(), false}};
    auto sent = injector.send(events);
    ASSERT_FALSE(sent);
    EXPECT_NE(sent.error().message.find("portail RemoteDesktop) a été refusée"), std::string::npos)
        << sent.error().message;
    EXPECT_NE(sent.error().message.find("relancez quillet"), std::string::npos);
    EXPECT_TRUE(portal.calls_starting("RemoteDesktop.NotifyKeyboardKeysym").empty());
    // Not asked again in this run.
    EXPECT_FALSE(injector.send(events));
    EXPECT_EQ(portal.calls_starting("RemoteDesktop.Start").size(), 1u);
}

TEST(PortalKeys, ASessionTheDesktopClosedSaysSo) {
    StandIn portal({});
    auto session = portal::RemoteDesktopSession::start(connect(), {});
    session->wait_settled(10s);
    ASSERT_EQ(session->state(), portal::RemoteDesktopSession::State::Ready);
    portal.control("CloseSessions");
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (session->state() == portal::RemoteDesktopSession::State::Ready &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    PortalKeyInjector injector(session);
    const KeyEvent events[] = {{InjectedKey::control(), true}};
    auto sent = injector.send(events);
    ASSERT_FALSE(sent);
    EXPECT_NE(sent.error().message.find("a fermé la session"), std::string::npos);
}

// Runs jobs at once and records what the handler saw.
class RecordingLoop final : public MainLoop {
public:
    Result<void> run_on_main(std::function<void()> job) override {
        job();
        return {};
    }
    void emit(std::string_view, const OrderedJson&) override {}
};

struct SeenEvents {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<ShortcutState> states;

    ShortcutHandler handler() {
        return [this](const Shortcut&, const ShortcutEvent& event) {
            std::lock_guard lock(mutex);
            states.push_back(event.state);
            changed.notify_all();
        };
    }
    std::vector<ShortcutState> wait_for(std::size_t count) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 5s, [&] { return states.size() >= count; });
        return states;
    }
};

const Shortcut kCtrlAltE{kModControl | kModAlt, PhysicalKey::KeyE};

TEST(PortalShortcutsTest, CtrlAltEIsBoundAndItsPressesReachTheHandler) {
    EXPECT_EQ(PortalShortcuts::trigger_name(kCtrlAltE), "CTRL+ALT+e");
    EXPECT_EQ(PortalShortcuts::trigger_name({kModShift | kModSuper, PhysicalKey::Digit3}),
              "SHIFT+LOGO+3");
    struct Case {
        bool press_on_release;
        std::vector<ShortcutState> after_press;
    };
    for (const Case& c : {Case{false, {ShortcutState::Pressed}}, Case{true, {}}}) {
        SCOPED_TRACE(c.press_on_release ? "press on release" : "press at once");
        StandIn portal({});
        RecordingLoop loop;
        SeenEvents seen;
        PortalShortcuts shortcuts(connect(), loop, c.press_on_release);
        ASSERT_TRUE(shortcuts.register_shortcut(kCtrlAltE, seen.handler()));
        ASSERT_TRUE(shortcuts.wait_bound());
        const std::string id = "quillet-" + std::to_string(shortcut_id(kCtrlAltE));
        EXPECT_EQ(
            portal.calls_starting("GlobalShortcuts."),
            (std::vector<std::string>{"GlobalShortcuts.CreateSession",
                                      "GlobalShortcuts.BindShortcuts " + id + " CTRL+ALT+e"}));
        portal.control("Shortcut", g_variant_new("(sb)", id.c_str(), TRUE));
        if (c.after_press.empty()) {
            std::this_thread::sleep_for(200ms);
            EXPECT_TRUE(seen.wait_for(0).empty());
        } else {
            EXPECT_EQ(seen.wait_for(1), c.after_press);
        }
        portal.control("Shortcut", g_variant_new("(sb)", id.c_str(), FALSE));
        EXPECT_EQ(seen.wait_for(2),
                  (std::vector<ShortcutState>{ShortcutState::Pressed, ShortcutState::Released}));
        // Another application's shortcut does not reach ours.
        portal.control("Shortcut", g_variant_new("(sb)", "other", TRUE));
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(seen.wait_for(0).size(), 2u);
    }
}

TEST(PortalShortcutsTest, KdePlasma527BindsTheShortcutsGivenToCreateSession) {
    StandIn portal({"--kde-5-27"});
    RecordingLoop loop;
    SeenEvents seen;
    PortalShortcuts shortcuts(connect(), loop, true);
    ASSERT_TRUE(shortcuts.register_shortcut(kCtrlAltE, seen.handler()));
    ASSERT_TRUE(shortcuts.wait_bound());
    const std::string id = "quillet-" + std::to_string(shortcut_id(kCtrlAltE));
    EXPECT_EQ(portal.calls_starting("GlobalShortcuts."),
              (std::vector<std::string>{"GlobalShortcuts.CreateSession",
                                        "GlobalShortcuts.CreateSession " + id + " CTRL+ALT+e",
                                        "GlobalShortcuts.BindShortcuts (list ignored)",
                                        "GlobalShortcuts.BindShortcuts " + id + " CTRL+ALT+e"}));
    portal.control("Shortcut", g_variant_new("(sb)", id.c_str(), TRUE));
    portal.control("Shortcut", g_variant_new("(sb)", id.c_str(), FALSE));
    EXPECT_EQ(seen.wait_for(2),
              (std::vector<ShortcutState>{ShortcutState::Pressed, ShortcutState::Released}));
}

TEST(PortalShortcutsTest, NewerPortalsBindOnlyForARegisteredApp) {
    {
        StandIn portal({});
        EXPECT_FALSE(portal::has_host_registry(*connect()));
    }
    StandIn portal({"--host-registry"});
    struct Case {
        const char* name;
        bool registered;
    };
    for (const Case& c : {Case{"unregistered", false}, Case{"registered", true}}) {
        SCOPED_TRACE(c.name);
        auto bus = connect();
        ASSERT_TRUE(portal::has_host_registry(*bus));
        if (c.registered) {
            ASSERT_TRUE(portal::register_host_app(*bus, "com.brindle.quillet"));
        }
        RecordingLoop loop;
        SeenEvents seen;
        PortalShortcuts shortcuts(bus, loop, false);
        ASSERT_TRUE(shortcuts.register_shortcut(kCtrlAltE, seen.handler()));
        EXPECT_EQ(shortcuts.wait_bound().has_value(), c.registered);
    }
    const auto calls = portal.calls();
    const auto registered =
        std::find(calls.begin(), calls.end(), "Registry.Register com.brindle.quillet");
    ASSERT_NE(registered, calls.end());
    EXPECT_NE(std::find(registered, calls.end(),
                        "GlobalShortcuts.BindShortcuts quillet-" +
                            std::to_string(shortcut_id(kCtrlAltE)) + " CTRL+ALT+e"),
              calls.end());
}

TEST(PortalShortcutsTest, ARefusedBindingIsReported) {
    StandIn portal({"--refuse"});
    RecordingLoop loop;
    SeenEvents seen;
    PortalShortcuts shortcuts(connect(), loop, false);
    ASSERT_TRUE(shortcuts.register_shortcut(kCtrlAltE, seen.handler()));
    auto bound = shortcuts.wait_bound();
    ASSERT_FALSE(bound);
    EXPECT_NE(bound.error().message.find("refusée"), std::string::npos);
}

class PortalClipboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        session = portal::RemoteDesktopSession::start(connect(), {true, {}});
        session->wait_settled(10s);
        ASSERT_EQ(session->state(), portal::RemoteDesktopSession::State::Ready);
        ASSERT_TRUE(session->clipboard_enabled());
        clipboard = std::make_unique<PortalClipboard>(session);
    }
    void copy_elsewhere(std::initializer_list<std::pair<const char*, const char*>> forms) {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a{ss}"));
        for (auto [type, data] : forms) g_variant_builder_add(&builder, "{ss}", type, data);
        const auto seen = clipboard->change_count();
        portal.control("Copy", g_variant_new("(@a{ss})", g_variant_builder_end(&builder)));
        ASSERT_NE(clipboard->wait_for_change(seen, std::chrono::steady_clock::now() + 5s), seen);
    }
    std::string paste_elsewhere(const char* type) {
        auto reply = portal.control("Paste", g_variant_new("(s)", type));
        const char* text = "";
        if (reply) g_variant_get(reply.get(), "(&s)", &text);
        return text;
    }

    StandIn portal{{}};
    std::shared_ptr<portal::RemoteDesktopSession> session;
    std::unique_ptr<PortalClipboard> clipboard;
};

TEST_F(PortalClipboardTest, ReadsAnotherApplicationsTextAndServesItsOwn) {
    EXPECT_EQ(portal.calls_starting("Clipboard.RequestClipboard").size(), 1u);
    auto calls = portal.calls();
    // Asked for inside the session, before Start.
    EXPECT_LT(std::find(calls.begin(), calls.end(), "Clipboard.RequestClipboard"),
              std::find(calls.begin(), calls.end(), "RemoteDesktop.Start"));

    copy_elsewhere({{"text/plain;charset=utf-8", "la sélection"}});
    EXPECT_FALSE(clipboard->holds_own_write());
    EXPECT_EQ(clipboard->read_text().value_or("<failed>"), "la sélection");

    const auto seen = clipboard->change_count();
    ASSERT_TRUE(clipboard->write_text("réécrit"));
    EXPECT_TRUE(clipboard->holds_own_write());
    EXPECT_NE(clipboard->wait_for_change(seen, std::chrono::steady_clock::now() + 5s), seen);
    EXPECT_EQ(portal.calls_starting("Clipboard.SetSelection").back(),
              "Clipboard.SetSelection "
              "text/plain;charset=utf-8,UTF8_STRING,text/plain,x-kde-passwordManagerHint");
    std::string pasted;
    std::thread paster([&] { pasted = paste_elsewhere("text/plain;charset=utf-8"); });
    EXPECT_EQ(clipboard->wait_until_fetched("x11:1", std::chrono::steady_clock::now() + 5s),
              PasteFetch::Unrecognised)
        << "the portal does not say who pastes";
    paster.join();
    EXPECT_EQ(pasted, "réécrit");

    // Someone else copies: ours no longer.
    copy_elsewhere({{"text/plain", "autre"}});
    EXPECT_FALSE(clipboard->holds_own_write());
}

TEST_F(PortalClipboardTest, ASnapshotComesBackFormByForm) {
    copy_elsewhere({{"text/html", "<b>gras</b>"}, {"text/plain;charset=utf-8", "gras"}});
    auto snapshot = clipboard->snapshot();
    ASSERT_TRUE(snapshot);
    ASSERT_EQ(snapshot->items.size(), 2u);
    copy_elsewhere({{"image/png", "pas du texte"}});
    EXPECT_FALSE(clipboard->read_text());
    ASSERT_TRUE(clipboard->restore(*snapshot));
    EXPECT_EQ(paste_elsewhere("text/html"), "<b>gras</b>");
    EXPECT_EQ(paste_elsewhere("text/plain;charset=utf-8"), "gras");
    // A restore is not a text of ours to wait for.
    EXPECT_EQ(clipboard->wait_until_fetched(std::nullopt, std::chrono::steady_clock::now() + 100ms),
              PasteFetch::Pending);
}

TEST_F(PortalClipboardTest, OurOwnTextsAloneAreMarkedNotForHistory) {
    ASSERT_TRUE(clipboard->write_text("réécrit"));
    EXPECT_EQ(paste_elsewhere("x-kde-passwordManagerHint"), "secret");
    ASSERT_TRUE(clipboard->restore(ClipboardSnapshot{{{"text/plain", "à moi"}}, {}}));
    EXPECT_EQ(portal.calls_starting("Clipboard.SetSelection").back(),
              "Clipboard.SetSelection text/plain")
        << "the user's content goes back as it was";
}

// A paste whose reader never drains the pipe (an offer over the pipe's
// 64 KiB) costs one serving deadline, and never the bus thread: shortcuts,
// owner changes and other pastes go on meanwhile.
TEST(PortalClipboardStall, AReaderThatNeverDrainsHoldsNothing) {
    StandIn portal({});
    auto bus = connect();
    auto session = portal::RemoteDesktopSession::start(bus, {true, {}});
    session->wait_settled(10s);
    ASSERT_TRUE(session->clipboard_enabled());
    PortalClipboard clipboard(session);
    RecordingLoop loop;
    SeenEvents seen;
    PortalShortcuts shortcuts(bus, loop, false);
    ASSERT_TRUE(shortcuts.register_shortcut(kCtrlAltE, seen.handler()));
    ASSERT_TRUE(shortcuts.wait_bound());

    ASSERT_TRUE(clipboard.write_text(std::string(256u << 10, 'x')));
    portal.control("PasteNeverDrained", g_variant_new("(s)", "text/plain;charset=utf-8"));
    // Our write has filled the pipe before the press.
    for (int i = 0; i < 200 && portal.calls_starting("Clipboard.SelectionWrite").empty(); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    const std::string id = "quillet-" + std::to_string(shortcut_id(kCtrlAltE));
    portal.control("Shortcut", g_variant_new("(sb)", id.c_str(), TRUE));
    EXPECT_EQ(seen.wait_for(1), std::vector<ShortcutState>{ShortcutState::Pressed});

    // The stalled paste is given up within its deadline and said so.
    std::vector<std::string> done;
    for (int i = 0; i < 500 && done.empty(); ++i) {
        done = portal.calls_starting("Clipboard.SelectionWriteDone");
        if (done.empty()) std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(done, std::vector<std::string>{"Clipboard.SelectionWriteDone false"});

    // Later pastes and owner changes are served as before.
    ASSERT_TRUE(clipboard.write_text("petit"));
    auto reply = portal.control("Paste", g_variant_new("(s)", "text/plain;charset=utf-8"));
    const char* pasted = "";
    if (reply) g_variant_get(reply.get(), "(&s)", &pasted);
    EXPECT_STREQ(pasted, "petit");
    const auto before = clipboard.change_count();
    portal.control("Copy", g_variant_new_parsed("({'text/plain': 'autre'},)"));
    EXPECT_NE(clipboard.wait_for_change(before, std::chrono::steady_clock::now() + 5s), before);
}

// GNOME's portal before 50 wraps the types as `(as)`.
TEST(PortalClipboardWrapped, TypesAnnouncedAsATupleAreReadToo) {
    StandIn portal({"--wrapped-mime-types"});
    auto session = portal::RemoteDesktopSession::start(connect(), {true, {}});
    session->wait_settled(10s);
    ASSERT_EQ(session->state(), portal::RemoteDesktopSession::State::Ready);
    PortalClipboard clipboard(session);
    const auto seen = clipboard.change_count();
    portal.control("Copy", g_variant_new_parsed("({'text/html': '<i>mot</i>', "
                                                "'text/plain;charset=utf-8': 'mot'},)"));
    ASSERT_NE(clipboard.wait_for_change(seen, std::chrono::steady_clock::now() + 5s), seen);
    EXPECT_EQ(clipboard.read_text().value_or("<failed>"), "mot");
    auto snapshot = clipboard.snapshot();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->items.size(), 2u);
}

TEST(PortalClipboardMissing, WithoutTheClipboardPortalEveryCallSaysSo) {
    StandIn portal({"--no-clipboard"});
    auto session = portal::RemoteDesktopSession::start(connect(), {true, {}});
    session->wait_settled(10s);
    ASSERT_EQ(session->state(), portal::RemoteDesktopSession::State::Ready);
    EXPECT_FALSE(session->clipboard_enabled());
    PortalClipboard clipboard(session);
    auto read = clipboard.read_text();
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().message.find("portail Clipboard"), std::string::npos);
    EXPECT_FALSE(clipboard.write_text("x"));
}

}  // namespace
}  // namespace quillet
