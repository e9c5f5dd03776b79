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
    EXPECT_TRUE(clipboard) << (clipboard ? std::string() : clipboard.error().message);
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
        ASSERT_TRUE(back) << back.error().message;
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
    Display* mute = open_test_display();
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

TEST(X11Clipboard, SnapshotAndRestoreEveryForm) {
    auto clipboard = open_clipboard();
    ASSERT_TRUE(clipboard);
    const std::string png("\x89PNG\r\n\x1a\n\0\0\x01\x02", 12);
    xclip_owns(write_temp(png), "image/png");
    auto snapshot = clipboard->snapshot();
    ASSERT_TRUE(snapshot) << snapshot.error().message;
    ASSERT_EQ(snapshot->items.size(), 1u);
    EXPECT_EQ(snapshot->items[0].format, "image/png");
    EXPECT_EQ(snapshot->items[0].data, png);

    ASSERT_TRUE(clipboard->write_text("__marque__"));
    ASSERT_TRUE(clipboard->restore(*snapshot));
    EXPECT_TRUE(clipboard->holds_own_write());
    EXPECT_EQ(run("timeout 5 xclip -selection clipboard -o -t image/png"), png);
    EXPECT_FALSE(clipboard->read_text()) << "no text form came back with the image";

    // Our own give-back, taken again while we still hold it, is the same.
    auto again = clipboard->snapshot();
    ASSERT_TRUE(again) << again.error().message;
    ASSERT_EQ(again->items.size(), 1u);
    EXPECT_EQ(again->items[0].format, "image/png");
    EXPECT_EQ(again->items[0].data, png);

    // An empty snapshot empties the clipboard we hold.
    ASSERT_TRUE(clipboard->restore(ClipboardSnapshot{}));
    auto empty = clipboard->snapshot();
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->items.empty());

    // Given back again, then taken by someone else: the snapshot is theirs.
    ASSERT_TRUE(clipboard->restore(*snapshot));
    // Once someone else took it, the snapshot is theirs.
    xclip_owns(write_temp("à eux"), "text/plain");
    auto theirs = clipboard->snapshot();
    ASSERT_TRUE(theirs) << theirs.error().message;
    ASSERT_EQ(theirs->items.size(), 1u);
    EXPECT_EQ(theirs->items[0].format, "text/plain");
    EXPECT_EQ(theirs->items[0].data, "à eux");
}

TEST(X11Clipboard, ChangesAndFetchesAreSeenAsTheyHappen) {
    auto clipboard = open_clipboard();
    ASSERT_TRUE(clipboard);
    ASSERT_TRUE(clipboard->write_text("à nous"));
    const auto seen = clipboard->change_count();
    EXPECT_EQ(clipboard->wait_until_fetched(
                  std::nullopt, std::chrono::steady_clock::now() + std::chrono::milliseconds(50)),
              PasteFetch::Pending);
    // Another application reads our text: the fetch is seen.
    auto reader = std::async(std::launch::async, clipboard_via_xclip);
    EXPECT_EQ(clipboard->wait_until_fetched(
                  std::nullopt, std::chrono::steady_clock::now() + std::chrono::seconds(5)),
              PasteFetch::Unrecognised);
    EXPECT_EQ(reader.get(), "à nous");
    EXPECT_EQ(clipboard->change_count(), seen) << "a read changes nothing";

    // Another application takes the clipboard: the change wakes the waiter.
    auto taker = std::async(std::launch::async, [] { xclip_owns(write_temp("à eux")); });
    const auto changed = clipboard->wait_for_change(
        seen, std::chrono::steady_clock::now() + std::chrono::seconds(5));
    taker.get();
    EXPECT_NE(changed, seen);
    EXPECT_FALSE(clipboard->holds_own_write());
}

TEST(X11Clipboard, ReadsAreBoundedInSize) {
    auto clipboard = open_clipboard();
    ASSERT_TRUE(clipboard);
    // 100 MB: xclip announces it incrementally, and the announced size is refused at once.
    xclip_owns(write_temp(std::string(100u << 20, 'x')));
    auto text = clipboard->read_text();
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message, "le contenu du presse-papier dépasse 8 Mio");
    // The next reads are not confused by what xclip still sends.
    xclip_owns(write_temp("petit"));
    auto small = clipboard->read_text();
    ASSERT_TRUE(small) << small.error().message;
    EXPECT_EQ(*small, "petit");
}

}  // namespace
}  // namespace quillet::testing
