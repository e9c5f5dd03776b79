#include <windows.h>

#include "platform/windows/handles.hpp"
#include "platform/windows/wide.hpp"
#include "platform/windows/win32_platform.hpp"
#include "services/process_control.hpp"

namespace quillet {

namespace {

// A restart starts our own executable again (CreateProcessW, no arguments)
// and this process then ends.
class Win32ProcessControl final : public ProcessControl {
public:
    explicit Win32ProcessControl(std::filesystem::path executable)
        : executable_(std::move(executable)) {}

    void request_restart() override { requested_ = true; }
    bool restart_requested() const override { return requested_; }

    Result<void> restart_now() override {
        std::wstring command_line = L"\"" + executable_.wstring() + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process{};
        if (!CreateProcessW(executable_.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0,
                            nullptr, nullptr, &startup, &process)) {
            return fail(win::system_error("redémarrage impossible"));
        }
        win::UniqueHandle thread(process.hThread);
        win::UniqueHandle child(process.hProcess);
        ExitProcess(0);
    }

private:
    std::filesystem::path executable_;
    bool requested_ = false;
};

}  // namespace

std::unique_ptr<ProcessControl> make_win32_process_control(std::filesystem::path executable) {
    return std::make_unique<Win32ProcessControl>(std::move(executable));
}

Result<std::filesystem::path> current_executable_path() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return fail(win::system_error("GetModuleFileNameW"));
        if (length < path.size()) {
            path.resize(length);
            return std::filesystem::path(path);
        }
        path.resize(path.size() * 2);
    }
}

}  // namespace quillet
