// The RemoteDesktop client against Debian's real portal with the GNOME
// backend, under a headless mutter that tests/e2e/gnome_env.py starts (with a
// Wayland-native mousepad editing QUILLET_GNOME_DOCUMENT, which has the
// focus). QUILLET_GNOME_ANSWER answers the desktop's permission dialog.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/portal/portal_bus.hpp"
#include "platform/portal/portal_key_injector.hpp"
#include "platform/portal/remote_desktop_session.hpp"

namespace quillet {
namespace {

using namespace std::chrono_literals;
using State = portal::RemoteDesktopSession::State;

class GnomePortal : public ::testing::Test {
protected:
    void SetUp() override {
        const char* document = std::getenv("QUILLET_GNOME_DOCUMENT");
        const char* answer = std::getenv("QUILLET_GNOME_ANSWER");
        if (document == nullptr || answer == nullptr) {
            GTEST_SKIP() << "not inside the GNOME desktop of tests/e2e/gnome_env.py";
        }
        document_ = document;
        answer_ = answer;
        auto bus = portal::Bus::connect();
        ASSERT_TRUE(bus.has_value()) << bus.error().message;
        bus_ = *bus;
        token_dir_ = std::filesystem::temp_directory_path() /
                     ("quillet-gnome-portal-" + std::to_string(::getpid()));
        std::filesystem::create_directories(token_dir_);
    }
    void TearDown() override {
        std::error_code ignored;
        if (!token_dir_.empty()) std::filesystem::remove_all(token_dir_, ignored);
    }

    // Starts the session the way quillet does, then answers the dialog.
    std::shared_ptr<portal::RemoteDesktopSession> start(bool accept) {
        auto session = portal::RemoteDesktopSession::start(bus_, {false, token_dir_ / "token"});
        const std::string command = answer_ + (accept ? " accept" : " refuse");
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        session->wait_settled(30s);
        return session;
    }

    std::string document() const {
        std::ifstream in(document_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::shared_ptr<portal::Bus> bus_;
    std::filesystem::path document_;
    std::string answer_;
    std::filesystem::path token_dir_;
};

std::vector<KeyEvent> tap(std::vector<InjectedKey> chord) {
    std::vector<KeyEvent> events;
    for (const auto& key : chord) events.push_back({key, true});
    for (auto it = chord.rbegin(); it != chord.rend(); ++it) events.push_back({*it, false});
    return events;
}

TEST_F(GnomePortal, TheRefusedDialogIsNamedAndNothingIsTyped) {
    auto session = start(false);
    // GNOME closes the refused session just after its answer.
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(session->state(), State::Refused) << session->handle().error().message;
    PortalKeyInjector injector(session);
    const auto events = tap({InjectedKey::of_letter('x')});
    auto sent = injector.send(events);
    ASSERT_FALSE(sent);
    EXPECT_NE(sent.error().message.find("portail RemoteDesktop) a été refusée"), std::string::npos)
        << sent.error().message;
}

TEST_F(GnomePortal, TheGrantedSessionTypesIntoTheFocusedNativeEditor) {
    const std::string before = document();
    auto session = start(true);
    ASSERT_EQ(session->state(), State::Ready) << session->handle().error().message;
    // Debian 12's portal is version 1: no permission to remember.
    if (bus_->version(portal::kRemoteDesktop) < 2) {
        EXPECT_FALSE(std::filesystem::exists(token_dir_ / "token"));
    }

    PortalKeyInjector injector(session);
    // The very first key of the session counts: a capture starts with Ctrl+C.
    for (char c : std::string("quillet")) {
        const auto events = tap({InjectedKey::of_letter(c)});
        ASSERT_TRUE(injector.send(events));
    }
    const auto save = tap({InjectedKey::control(), InjectedKey::of_letter('s')});
    ASSERT_TRUE(injector.send(save));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (document() == before && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(document(), "quillet" + before);
}

}  // namespace
}  // namespace quillet
