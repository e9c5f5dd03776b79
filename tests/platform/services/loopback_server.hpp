#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillet::testing {

// A TCP server on 127.0.0.1 (a free port) that runs `handler` for each
// connection on a thread of its own. Counts the connections it accepted.
class LoopbackServer {
public:
    using Handler = std::function<void(int fd)>;

    explicit LoopbackServer(Handler handler);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int connections() const { return connections_.load(); }

private:
    void accept_loop();

    Handler handler_;
    int listener_ = -1;
    int stop_pipe_[2] = {-1, -1};
    int port_ = 0;
    std::atomic<int> connections_{0};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<std::thread> sessions_;
};

// Reads one request head and its Content-Length body; empty on EOF.
std::string read_request(int fd);
void send_all(int fd, const std::string& data);
// Blocks until the peer closes the connection; true when it did.
bool wait_for_close(int fd);

}  // namespace quillet::testing
