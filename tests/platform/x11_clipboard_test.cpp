// gtest first: Xlib defines macros (None, Bool) that clash with its names.
#include <gtest/gtest.h>

#include "platform/linux/x11_clipboard.hpp"

#include <X11/Xlib.h>

#include <chrono>
#include <future>
#include <thread>

#include "x_helpers.hpp"

namespace quillet::testing {
namespace {

std::unique_ptr<X11Clipboard> open_clipboard() {
    auto clipboard = X11Clipboard::create();
    EXPECT_TRUE(clipboard) << (clipboard ? "" : clipboard.error().message);
    return clipboard ? std::move(*clipboard) : nullptr;
}

std::string big_text(std::size_t size) {
    std::string text;
    while (text.size() < size) text += "ligne " + std::to_string(text.size()) + " é🦊\n";
    return text;
}

TEST(X11Clipboard, OthersReadWhatWeWrite) {
    auto clipboard = open_clipboard();
    ASSERT_TRUE(clipboard);
    for (const std::string& text :
         {std::string("déjà vu 🦊"), std::string("  deux\nlignes \n"), big_text(1 << 20)}) {
        ASSERT_TRUE(clipboard->write_text(text));
        // xclip may ask while our caller is busy: the clipboard's own thread answers.
        auto other = std::async(std::launch::async, clipboard_via_xclip);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(other.get(), text) << text.size();
        // And we read back our own text.
        auto back = clipboard->read_text();
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, text);
    }
}

TEST(X11Clipboard, EmptyTextIsATextToo) {
    auto clipboard = open_clipboard();
    ASSERT_TRUE(clipboard);
    ASSERT_TRUE(clipboard->write_text(""));
    EXPECT_EQ(clipboard_via_xclip(), "");
    auto back = clipboard->read_text();
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, "");
}

TEST(X11Clipboard, OffersTextTargets) {
    auto clipboard = open_clipboard();
    ASSERT_TRUE(clipboard);
    ASSERT_TRUE(clipboard->write_text("café"));
    const std::string targets = run("timeout 5 xclip -selection clipboard -o -t TARGETS");
    for (const char* target : {"TARGETS", "UTF8_STRING", "text/plain;charset=utf-8", "STRING"}) {
        EXPECT_NE(targets.find(target), std::string::npos) << target;
    }
    EXPECT_EQ(run("timeout 5 xclip -selection clipboard -o -t STRING"), "caf\xe9");
}

TEST(X11Clipboard, ReadsWhatOthersOffer) {
    auto clipboard = open_clipboard();
    ASSERT_TRUE(clipboard);
    struct Case {
        std::string bytes;
        std::string target;
        std::string expected;
    };
    const Case cases[] = {
        {"mot copié", "UTF8_STRING", "mot copié"},
        {std::string("avant\0après", 12), "UTF8_STRING", "avant"},
        {"caf\xe9", "STRING", "café"},
        {"a\xff"
         "b",
         "UTF8_STRING",
         "a\uFFFD"
         "b"},
        {big_text(3 << 20), "UTF8_STRING", big_text(3 << 20)},  // xclip sends it with INCR
    };
    for (const auto& c : cases) {
        xclip_owns(write_temp(c.bytes), c.target);
        auto text = clipboard->read_text();
        ASSERT_TRUE(text) << c.target << " " << c.bytes.size() << ": " << text.error().message;
        EXPECT_EQ(*text, c.expected) << c.target << " " << c.bytes.size();
    }
}

TEST(X11Clipboard, NoTextFormIsAnError) {
    auto clipboard = open_clipboard();
    ASSERT_TRUE(clipboard);
    xclip_owns(write_temp("\x89PNG\r\n\x1a\n"), "image/png");
    auto text = clipboard->read_text();
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message, "le presse-papier ne contient pas de texte");
}

TEST(X11Clipboard, AnOwnerThatNeverAnswers) {
    auto clipboard = open_clipboard();
    ASSERT_TRUE(clipboard);
    // A client that takes the clipboard and then ignores every request.
    Display* mute = XOpenDisplay(nullptr);
    ASSERT_NE(mute, nullptr);
    const Window window = XCreateSimpleWindow(mute, DefaultRootWindow(mute), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(mute, XInternAtom(mute, "CLIPBOARD", False), window, CurrentTime);
    XSync(mute, False);
    auto text = clipboard->read_text();
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message, "l'application qui détient le presse-papier ne répond pas");
    // Our own writes still work afterwards.
    EXPECT_TRUE(clipboard->write_text("de nouveau"));
    XCloseDisplay(mute);
    EXPECT_EQ(clipboard_via_xclip(), "de nouveau");
}

TEST(X11Clipboard, LosingTheClipboardToAnother) {
    auto clipboard = open_clipboard();
    ASSERT_TRUE(clipboard);
    ASSERT_TRUE(clipboard->write_text("à nous"));
    xclip_owns(write_temp("à eux"));
    auto text = clipboard->read_text();
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "à eux");
}

}  // namespace
}  // namespace quillet::testing
