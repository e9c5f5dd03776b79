// The program the user and the desktop start. A press's `--trigger` and a
// second start are handed to the running copy over the session bus from here,
// without loading the host's libraries (WebKitGTK and GTK alone take most of
// a second to load on a busy machine); anything else runs the host,
// quillet-host beside this file, in this same process.

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>

#include "launcher/activation_token.hpp"
#include "launcher/session_calls.hpp"

namespace {

constexpr const char* kIdentifier = "com.brindle.quillet";
constexpr const char* kHostName = "quillet-host";
constexpr int kExitOk = 0;
constexpr int kExitLaunchFailed = 1;

std::string host_path() {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return kHostName;
    std::string self(buffer, static_cast<std::size_t>(n));
    return self.substr(0, self.rfind('/') + 1) + kHostName;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--trigger") {
        if (auto sent = quillet::send_session_trigger(kIdentifier); !sent) {
            std::cerr << "quillet --trigger : " << sent.error().message << std::endl;
            return kExitLaunchFailed;
        }
        return kExitOk;
    }
    // A copy runs: it brings its window forward, with this start's token.
    if (argc == 1 && quillet::ask_session_owner_to_present(
                         kIdentifier, quillet::activation_token_for_this_start)) {
        return kExitOk;
    }
    const std::string host = host_path();
    argv[0] = const_cast<char*>(host.c_str());
    ::execv(host.c_str(), argv);
    std::cerr << "erreur au lancement de l'application : " << host << " : " << std::strerror(errno)
              << std::endl;
    return kExitLaunchFailed;
}
