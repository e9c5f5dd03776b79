#include "platform/linux/linux_process_control.hpp"

#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <system_error>

namespace quillet {
namespace {

class LinuxProcessControl final : public ProcessControl {
public:
    explicit LinuxProcessControl(std::string executable) : executable_(std::move(executable)) {}

    void request_restart() override { requested_ = true; }
    bool restart_requested() const override { return requested_; }

    Result<void> restart_now() override {
        // The window, the X connection and the web processes' sockets must not
        // leak into the new copy.
        ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
        std::string program = executable_;
        char* argv[] = {program.data(), nullptr};
        ::execv(program.c_str(), argv);
        return fail("Impossible de redémarrer l'application : " +
                    std::system_category().message(errno));
    }

private:
    std::string executable_;
    std::atomic<bool> requested_{false};
};

}  // namespace

Result<std::string> current_executable() {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) {
        return fail("Chemin de l'exécutable introuvable : " +
                    std::system_category().message(errno));
    }
    return std::string(buffer, static_cast<std::size_t>(n));
}

Result<std::string> launcher_executable() {
    auto executable = current_executable();
    if (!executable) return executable;
    const std::string launcher = executable->substr(0, executable->rfind('/') + 1) + "quillet";
    if (launcher != *executable && ::access(launcher.c_str(), X_OK) == 0) return launcher;
    return executable;
}

std::unique_ptr<ProcessControl> make_linux_process_control(std::string executable) {
    return std::make_unique<LinuxProcessControl>(std::move(executable));
}

}  // namespace quillet
