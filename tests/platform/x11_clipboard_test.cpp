// gtest first: Xlib defines macros (None, Bool) that clash with its names.
#include <gtest/gtest.h>

#include "platform/linux/x11_clipboard.hpp"

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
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

TEST(X11Clipboard, OurOwnTextsAloneAreMarkedNotForHistory) {
    auto clipboard = open_clipboard();
    ASSERT_TRUE(clipboard);
    const auto targets = [] { return run("timeout 5 xclip -selection clipboard -o -t TARGETS"); };
    ASSERT_TRUE(clipboard->write_text("réécrit"));
    EXPECT_NE(targets().find("x-kde-passwordManagerHint"), std::string::npos);
    EXPECT_EQ(run("timeout 5 xclip -selection clipboard -o -t x-kde-passwordManagerHint"),
              "secret");
    // The user's content goes back as it was.
    ASSERT_TRUE(clipboard->restore(ClipboardSnapshot{{{"UTF8_STRING", "à moi"}}, {}}));
    EXPECT_EQ(targets().find("x-kde-passwordManagerHint"), std::string::npos);
}

// An application reading the clipboard through one of its windows, as the
// window pasted into does.
struct Reader {
    Display* display = open_test_display();
    Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);

    ~Reader() { XCloseDisplay(display); }

    // A second window of the same application (GTK reads through a hidden one).
    Window another_window() {
        return XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    }

    std::string read_through(Window through) {
        const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
        const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
        const Atom property = XInternAtom(display, "LU", False);
        XConvertSelection(display, clipboard, utf8, property, through, CurrentTime);
        XFlush(display);
        XEvent event{};
        for (int i = 0; i < 500; ++i) {
            if (XCheckTypedWindowEvent(display, through, SelectionNotify, &event)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (event.type != SelectionNotify || event.xselection.property == None) return "(rien)";
        Atom type = None;
        int format = 0;
        unsigned long items = 0, remaining = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(display, through, property, 0, 1 << 20, True, AnyPropertyType, &type,
                           &format, &items, &remaining, &data);
        std::string text(reinterpret_cast<char*>(data), items);
        XFree(data);
        return text;
    }
};

std::string identity(Window window) {
    char text[32];
    std::snprintf(text, sizeof text, "x11:%lx", static_cast<unsigned long>(window));
    return text;
}

TEST(X11Clipboard, ThePastesFetchIsTheTargetsNotAClipboardManagers) {
    auto clipboard = open_clipboard();
    ASSERT_TRUE(clipboard);
    const auto soon = [] {
        return std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    };
    for (const bool framed : {false, true}) {
        Reader target;
        Display* wm = open_test_display();
        // The focus probe names the top-level window: a window manager's
        // frame around the client window, or the client window itself.
        Window top = target.window;
        if (framed) {
            top = XCreateSimpleWindow(wm, DefaultRootWindow(wm), 0, 0, 20, 20, 0, 0, 0);
            XSync(wm, False);
            XReparentWindow(target.display, target.window, top, 0, 0);
            const Atom wm_state = XInternAtom(target.display, "WM_STATE", False);
            const long state[2] = {1, 0};
            XChangeProperty(target.display, target.window, wm_state, wm_state, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(state), 2);
            XSync(target.display, False);
        }
        ASSERT_TRUE(clipboard->write_text("réécrit"));
        // A clipboard manager fetches every new owner at once: not the paste.
        EXPECT_EQ(clipboard_via_xclip(), "réécrit");
        Reader frame_owner_like;  // yet another client
        EXPECT_EQ(frame_owner_like.read_through(frame_owner_like.window), "réécrit");
        EXPECT_EQ(clipboard->wait_until_fetched(identity(top), soon()), PasteFetch::Pending)
            << framed;
        EXPECT_EQ(clipboard->wait_until_fetched(std::nullopt, soon()), PasteFetch::Unrecognised)
            << "no target: any fetch, unrecognised";
        // The target reads, through a hidden window of its own.
        EXPECT_EQ(target.read_through(target.another_window()), "réécrit");
        EXPECT_EQ(clipboard->wait_until_fetched(identity(top), soon()), PasteFetch::ByTarget)
            << framed;
        // A new text forgets the fetches of the last.
        ASSERT_TRUE(clipboard->write_text("suivant"));
        EXPECT_EQ(clipboard->wait_until_fetched(identity(top), soon()), PasteFetch::Pending);
        XCloseDisplay(wm);
    }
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

// An owner that announces a small incremental transfer, then sends one part
// far over the read's limit.
class OversizedPartOwner {
public:
    explicit OversizedPartOwner(std::size_t part_size) : part_(part_size, 'x') {
        display_ = open_test_display();
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
        clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
        XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
        XSync(display_, False);
        thread_ = std::thread([this] { serve(); });
    }
    ~OversizedPartOwner() {
        stop_ = true;
        thread_.join();
        XCloseDisplay(display_);
    }

private:
    void serve() {
        const Atom incr = XInternAtom(display_, "INCR", False);
        Window requestor = None;
        Atom property = None;
        while (!stop_) {
            if (!XPending(display_)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == SelectionRequest) {
                const auto& request = event.xselectionrequest;
                requestor = request.requestor;
                property = request.property;
                XSelectInput(display_, requestor, PropertyChangeMask);
                const long announced = 1;
                XChangeProperty(display_, requestor, property, incr, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(&announced), 1);
                XSelectionEvent reply{};
                reply.type = SelectionNotify;
                reply.requestor = requestor;
                reply.selection = request.selection;
                reply.target = request.target;
                reply.property = property;
                reply.time = request.time;
                XSendEvent(display_, requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
                XFlush(display_);
            } else if (event.type == PropertyNotify && event.xproperty.window == requestor &&
                       event.xproperty.atom == property &&
                       event.xproperty.state == PropertyDelete && !sent_) {
                // The reader took the announcement: the first part, in one request.
                XChangeProperty(display_, requestor, property,
                                XInternAtom(display_, "UTF8_STRING", False), 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(part_.data()),
                                static_cast<int>(part_.size()));
                XFlush(display_);
                sent_ = true;
            }
        }
    }

    std::string part_;
    Display* display_ = nullptr;
    Window window_ = None;
    Atom clipboard_ = None;
    std::atomic<bool> stop_{false};
    bool sent_ = false;
    std::thread thread_;
};

// The process's peak resident size since the last reset_peak_rss().
long peak_rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    }
    return -1;
}
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

TEST(X11Clipboard, AnIncrementalPartOverTheLimitIsRefusedBeforeItIsFetched) {
    auto clipboard = open_clipboard();
    ASSERT_TRUE(clipboard);
    OversizedPartOwner owner(12u << 20);
    reset_peak_rss();
    const long before = peak_rss_kib();
    ASSERT_GT(before, 0);
    auto text = clipboard->read_text();
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message, "le contenu du presse-papier dépasse 8 Mio");
    // Fetching the part would have brought its 12 MiB into this process.
    EXPECT_LT(peak_rss_kib() - before, 4 * 1024) << "KiB more at the peak";
}

}  // namespace
}  // namespace quillet::testing
