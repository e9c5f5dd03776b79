// The KDE backends against a real headless KWin 5.27 that tests/e2e/kde_env.py
// starts, with KDE's portal and a Wayland-native mousepad editing
// QUILLET_KDE_DOCUMENT (it has the focus). The user's keyboard is stood in for
// by a RemoteDesktop session of the portal: KWin takes its keys as input, so
// they reach KWin's global shortcuts as typed keys do.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture/ctrl_shortcut.hpp"
#include "platform/kde/kglobalaccel_shortcuts.hpp"
#include "platform/kde/kwin_focus_probe.hpp"
#include "platform/portal/portal_bus.hpp"
#include "platform/portal/portal_key_injector.hpp"
#include "platform/portal/remote_desktop_session.hpp"
#include "platform/wayland/fake_input_injector.hpp"

namespace quillet {
namespace {

using namespace std::chrono_literals;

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
    std::vector<ShortcutState> wait_for(std::size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, timeout, [&] { return states.size() >= count; });
        return states;
    }
};

constexpr Shortcut kCtrlAltE{kModControl | kModAlt, PhysicalKey::KeyE};

std::vector<KeyEvent> presses(std::vector<InjectedKey> keys, bool down) {
    std::vector<KeyEvent> events;
    for (const auto& key : keys) events.push_back({key, down});
    return events;
}

class Kde : public ::testing::Test {
protected:
    void SetUp() override {
        const char* document = std::getenv("QUILLET_KDE_DOCUMENT");
        const char* root = std::getenv("QUILLET_KDE_ROOT");
        if (document == nullptr || root == nullptr) {
            GTEST_SKIP() << "not inside the KDE desktop of tests/e2e/kde_env.py";
        }
        document_ = document;
        root_ = root;
        auto bus = portal::Bus::connect();
        ASSERT_TRUE(bus.has_value()) << bus.error().message;
        bus_ = *bus;
    }

    // A keyboard standing in for the user's (KDE's portal starts it with no
    // dialog for a program outside a sandbox).
    std::unique_ptr<PortalKeyInjector> user_keyboard() {
        auto session = portal::RemoteDesktopSession::start(bus_, {});
        session->wait_settled(20s);
        EXPECT_TRUE(session->handle().has_value()) << session->handle().error().message;
        return std::make_unique<PortalKeyInjector>(session);
    }

    // What a KDE user's installed desktop file does: names this program in
    // X-KDE-Wayland-Interfaces, then KDE's service cache is rebuilt.
    void grant_fake_input() {
        std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
        std::ofstream(root_ / "share/applications/quillet-kde-test.desktop")
            << "[Desktop Entry]\nType=Application\nName=kde test\nExec=" << self.string()
            << "\nNoDisplay=true\nX-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n";
        ASSERT_EQ(std::system("kbuildsycoca5 --noincremental >/dev/null 2>&1"), 0);
    }

    std::string document() const {
        std::ifstream in(document_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    RecordingLoop loop_;
    std::shared_ptr<portal::Bus> bus_;
    std::filesystem::path document_;
    std::filesystem::path root_;
};

TEST_F(Kde, TheShortcutTypedOnTheKeyboardArrivesOnceItsKeyIsUp) {
    auto shortcuts = KGlobalAccelShortcuts::create(bus_, loop_);
    ASSERT_TRUE(shortcuts.has_value()) << shortcuts.error().message;
    SeenEvents seen;
    auto registered = (*shortcuts)->register_shortcut(kCtrlAltE, seen.handler());
    ASSERT_TRUE(registered.has_value()) << registered.error().message;

    auto keyboard = user_keyboard();
    const std::vector<InjectedKey> chord{InjectedKey::control(), InjectedKey::alt(),
                                         InjectedKey::of_letter('e')};
    ASSERT_TRUE(keyboard->send(presses(chord, true)).has_value());
    // Held: nothing yet, or our keys would arrive with the user's Ctrl+Alt.
    EXPECT_TRUE(seen.wait_for(1, 600ms).empty());
    ASSERT_TRUE(keyboard->send(presses({InjectedKey::of_letter('e')}, false)).has_value());
    EXPECT_EQ(seen.wait_for(2, 3s),
              (std::vector<ShortcutState>{ShortcutState::Pressed, ShortcutState::Released}));
    ASSERT_TRUE(
        keyboard->send(presses({InjectedKey::alt(), InjectedKey::control()}, false)).has_value());
    EXPECT_EQ(seen.wait_for(3, 300ms).size(), 2u) << "one press gives one capture";
}

TEST_F(Kde, AnActionInvokedWithoutKeysIsDeliveredAloneAfterTheWait) {
    auto shortcuts = KGlobalAccelShortcuts::create(bus_, loop_);
    ASSERT_TRUE(shortcuts.has_value()) << shortcuts.error().message;
    SeenEvents seen;
    ASSERT_TRUE((*shortcuts)->register_shortcut(kCtrlAltE, seen.handler()).has_value());
    const std::string action = KGlobalAccelShortcuts::action_name(kCtrlAltE);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus_->connection(), "org.kde.kglobalaccel", "/component/quillet",
        "org.kde.kglobalaccel.Component", "invokeShortcut", g_variant_new("(s)", action.c_str()),
        nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    ASSERT_NE(reply, nullptr) << error->message;
    g_variant_unref(reply);
    EXPECT_TRUE(seen.wait_for(1, KGlobalAccelShortcuts::kLoneWait - 500ms).empty());
    EXPECT_EQ(seen.wait_for(1, 2s), std::vector<ShortcutState>{ShortcutState::Pressed});
}

TEST_F(Kde, KeysAnotherComponentHoldsAreRefusedByName) {
    // Another program takes Ctrl+Alt+J first, as KDE's own clients do.
    const char* other[] = {"autre", "action", "Autre", "Action", nullptr};
    GVariant* keys[] = {g_variant_new_int32(0x0C00004A)};  // Ctrl+Alt+J
    for (GVariant* parameters :
         {g_variant_new("(^as)", other),
          g_variant_new("(^as@aiu)", other, g_variant_new_array(G_VARIANT_TYPE_INT32, keys, 1),
                        2u)}) {
        const bool registering = g_variant_n_children(parameters) == 1;
        GVariant* reply = g_dbus_connection_call_sync(
            bus_->connection(), "org.kde.kglobalaccel", "/kglobalaccel", "org.kde.KGlobalAccel",
            registering ? "doRegister" : "setShortcut", parameters, nullptr, G_DBUS_CALL_FLAGS_NONE,
            5000, nullptr, nullptr);
        ASSERT_NE(reply, nullptr);
        g_variant_unref(reply);
    }
    auto shortcuts = KGlobalAccelShortcuts::create(bus_, loop_);
    ASSERT_TRUE(shortcuts.has_value()) << shortcuts.error().message;
    SeenEvents seen;
    auto registered =
        (*shortcuts)
            ->register_shortcut(Shortcut{kModControl | kModAlt, PhysicalKey::KeyJ}, seen.handler());
    ASSERT_FALSE(registered.has_value());
    EXPECT_NE(registered.error().message.find("Ctrl+Alt+J"), std::string::npos)
        << registered.error().message;

    // The user then gives quillet's action other keys in KDE's settings.
    const std::string action =
        KGlobalAccelShortcuts::action_name(Shortcut{kModControl | kModAlt, PhysicalKey::KeyJ});
    const char* ours[] = {"quillet", action.c_str(), "quillet", "", nullptr};
    GVariant* keys_k[] = {g_variant_new_int32(0x0C00004B)};  // Ctrl+Alt+K
    GVariant* reply = g_dbus_connection_call_sync(
        bus_->connection(), "org.kde.kglobalaccel", "/kglobalaccel", "org.kde.KGlobalAccel",
        "setForeignShortcut",
        g_variant_new("(^as@ai)", ours, g_variant_new_array(G_VARIANT_TYPE_INT32, keys_k, 1)),
        nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    ASSERT_NE(reply, nullptr);
    g_variant_unref(reply);
    auto keyboard = user_keyboard();
    const std::vector<InjectedKey> chord{InjectedKey::control(), InjectedKey::alt(),
                                         InjectedKey::of_letter('k')};
    ASSERT_TRUE(keyboard->send(presses(chord, true)).has_value());
    ASSERT_TRUE(keyboard->send(presses(chord, false)).has_value());
    EXPECT_EQ(seen.wait_for(2, 3s),
              (std::vector<ShortcutState>{ShortcutState::Pressed, ShortcutState::Released}));
}

TEST_F(Kde, FakeInputIsOfferedOnlyOnceADesktopFileAsksForIt) {
    auto refused = FakeInputInjector::create();
    ASSERT_FALSE(refused.has_value()) << "KWin offered fake input without a desktop file";
    EXPECT_NE(refused.error().message.find("fake-input"), std::string::npos);

    grant_fake_input();
    // KWin reads KDE's service cache again at most every 1.5 s.
    auto injector = FakeInputInjector::create();
    for (int tries = 0; !injector && tries < 30; ++tries) {
        std::this_thread::sleep_for(100ms);
        injector = FakeInputInjector::create();
    }
    ASSERT_TRUE(injector.has_value()) << injector.error().message;
    // While the user still holds Ctrl+Alt (the shortcut just typed), the
    // capture's strokes must reach mousepad without them: select all, cut,
    // save. A merged Alt would leave the document as it is.
    auto keyboard = user_keyboard();
    ASSERT_TRUE(
        keyboard->send(presses({InjectedKey::control(), InjectedKey::alt()}, true)).has_value());
    std::this_thread::sleep_for(200ms);
    for (const char letter : {'a', 'x', 's'}) {
        ASSERT_TRUE(simulate_ctrl_shortcut(**injector, letter).has_value());
        std::this_thread::sleep_for(300ms);
    }
    EXPECT_EQ(document(), "");
    (void)keyboard->send(presses({InjectedKey::alt(), InjectedKey::control()}, false));
}

template <class Check>
bool eventually(Check check, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!check()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

TEST_F(Kde, KWinTellsWhichWindowHasTheFocusAndNobodyElseCan) {
    auto probe = KWinFocusProbe::create(bus_);
    ASSERT_TRUE(probe.has_value()) << probe.error().message;
    const auto editor = (*probe)->focused_window();
    ASSERT_TRUE(editor.has_value()) << "mousepad has the focus";

    // Another client on the bus calling our object changes nothing.
    auto other = portal::Bus::connect();
    ASSERT_TRUE(other.has_value());
    GVariant* reply = g_dbus_connection_call_sync(
        (*other)->connection(), g_dbus_connection_get_unique_name(bus_->connection()),
        "/com/brindle/quillet/KWinFocus", "com.brindle.quillet.KWinFocus", "Activated",
        g_variant_new("(s)", "{spoofed}"), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply != nullptr) g_variant_unref(reply);
    EXPECT_EQ((*probe)->focused_window(), editor);

    // A second window takes the focus; when it goes, the editor has it back.
    const std::string second = (root_ / "second.txt").string();
    std::ofstream(second) << "autre\n";
    const char* argv[] = {"mousepad", "--disable-server", second.c_str(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawnp(&pid, "mousepad", nullptr, nullptr, const_cast<char**>(argv), environ),
              0);
    // KWin keeps a new window from taking the focus while the user types
    // elsewhere (the tests before typed into the editor): the user clicks it.
    const std::string activate =
        std::string(std::getenv("QUILLET_KDE_ACTIVATE")) + " " + std::to_string(pid);
    const bool moved = eventually(
        [&] {
            auto now = (*probe)->focused_window();
            if (now.has_value() && now != editor) return true;
            (void)std::system(activate.c_str());
            return false;
        },
        30s);
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    ASSERT_TRUE(moved) << "the new window never had the focus";
    EXPECT_TRUE(eventually([&] { return (*probe)->focused_window() == editor; }));
}

}  // namespace
}  // namespace quillet
