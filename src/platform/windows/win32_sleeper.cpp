#include "platform/windows/win32_sleeper.hpp"

#include "platform/windows/message_window.hpp"

namespace quillet {
namespace {

class Win32Sleeper final : public Sleeper {
public:
    void sleep(std::chrono::milliseconds duration) override {
        win::wait_answering_sent_messages(std::chrono::steady_clock::now() + duration,
                                          [] { return false; });
    }
};

}  // namespace

std::unique_ptr<Sleeper> make_win32_sleeper() { return std::make_unique<Win32Sleeper>(); }

}  // namespace quillet
