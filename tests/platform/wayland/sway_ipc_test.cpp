#include "platform/wayland/sway_ipc.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "platform/wayland/sway_focus_probe.hpp"

namespace quillet {
namespace {

using namespace std::chrono_literals;

// One sway call answered by `answer(fd)` on a socket of its own.
class FakeSway {
public:
    explicit FakeSway(std::function<void(int)> answer)
        : path_(std::filesystem::temp_directory_path() /
                ("quillet-sway-" + std::to_string(::getpid()) + ".sock")) {
        std::filesystem::remove(path_);
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 4) != 0) {
            throw std::runtime_error("cannot listen on " + path_.string());
        }
        server_ = std::thread([this, answer = std::move(answer)] {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            char header[14];
            if (::recv(fd, header, sizeof header, MSG_WAITALL) == sizeof header) answer(fd);
            ::close(fd);
        });
    }
    ~FakeSway() {
        ::shutdown(listener_, SHUT_RDWR);
        server_.join();
        ::close(listener_);
        std::filesystem::remove(path_);
    }
    std::string path() const { return path_.string(); }

private:
    std::filesystem::path path_;
    int listener_ = -1;
    std::thread server_;
};

std::string framed(const std::string& body) {
    std::string out = "i3-ipc";
    const auto length = static_cast<std::uint32_t>(body.size());
    const auto type = static_cast<std::uint32_t>(sway::Message::GetTree);
    out.append(reinterpret_cast<const char*>(&length), sizeof length);
    out.append(reinterpret_cast<const char*>(&type), sizeof type);
    return out + body;
}

void send_all(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

std::string nested_nodes(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += R"({"type":"con","nodes":[)";
    for (int i = 0; i < depth; ++i) text += "]}";
    return text;
}

TEST(SwayFocusProbe, FindsTheFocusedWindowAndSurvivesAnyAnswer) {
    struct Case {
        const char* what;
        std::string tree;
        std::optional<std::string> focused;
    };
    const Case cases[] = {
        {"a window",
         R"({"type":"root","nodes":[{"type":"output","nodes":[{"type":"workspace",
            "nodes":[{"id":7,"focused":false},{"id":9,"focused":true}]}]}]})",
         "sway:9"},
        {"a floating window",
         R"({"nodes":[{"nodes":[],"floating_nodes":[{"id":12,"focused":true}]}]})", "sway:12"},
        {"100,000 levels", nested_nodes(100000), std::nullopt},
        {"a workspace", R"({"nodes":[{"type":"workspace","id":3,"focused":true}]})", std::nullopt},
        {"odd members", R"({"nodes":[1,"x",null,{"focused":"yes","id":4},{"focused":true}]})",
         std::nullopt},
    };
    for (const auto& c : cases) {
        FakeSway sway([&c](int fd) { send_all(fd, framed(c.tree)); });
        SwayFocusProbe probe(sway.path());
        EXPECT_EQ(probe.focused_window(), c.focused) << c.what;
    }
}

// A sway that trickles its answer gets one deadline for the whole call, not
// one per read.
TEST(SwayIpc, OneDeadlineCoversTheWholeCall) {
    FakeSway sway([](int fd) {
        const std::string answer = framed(std::string(64, ' ') + "[]");
        for (char byte : answer) {
            if (::send(fd, &byte, 1, MSG_NOSIGNAL) != 1) return;
            std::this_thread::sleep_for(400ms);
        }
    });
    const auto started = std::chrono::steady_clock::now();
    auto answer = sway::call(sway.path(), sway::Message::GetTree, "");
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, "sway ne répond pas");
    EXPECT_LT(took, 3s);
}

}  // namespace
}  // namespace quillet
