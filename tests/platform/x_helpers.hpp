#pragma once

#include <X11/Xlib.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

namespace quillet::testing {

// Runs a shell command and returns its standard output.
inline std::string run(const std::string& command) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return out;
    std::array<char, 4096> buffer{};
    std::size_t n = 0;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0)
        out.append(buffer.data(), n);
    return out;
}

// XOpenDisplay with the retries the product's own connections get: some
// servers drop a connection during set-up right after another one closed.
inline Display* open_test_display() {
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (Display* display = XOpenDisplay(nullptr)) return display;
    }
    return nullptr;
}

inline std::string clipboard_via_xclip() {
    return run("timeout 5 xclip -selection clipboard -o -t UTF8_STRING 2>/dev/null");
}

// Puts `path`'s bytes on the clipboard with xclip as the owner (it stays in
// the background until another client takes the clipboard).
// Returns once xclip owns the clipboard (it takes it only after going to the
// background).
inline void xclip_owns(const std::string& path, const std::string& target = "UTF8_STRING") {
    Display* display = open_test_display();
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Window before = XGetSelectionOwner(display, clipboard);
    run("xclip -selection clipboard -t '" + target + "' -i '" + path + "' >/dev/null 2>&1");
    for (int i = 0; i < 400 && XGetSelectionOwner(display, clipboard) == before; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    XCloseDisplay(display);
}

inline std::string write_temp(const std::string& bytes) {
    char name[] = "/tmp/quillet-clip-XXXXXX";
    const int fd = mkstemp(name);
    FILE* file = fdopen(fd, "wb");
    fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
    return name;
}

}  // namespace quillet::testing
