#include "platform/windows/single_instance.hpp"

namespace quillet::win {

SingleInstance claim_single_instance(const std::wstring& name, const wchar_t* window_class) {
    SingleInstance instance;
    instance.mutex.reset(CreateMutexW(nullptr, TRUE, (L"Local\\" + name).c_str()));
    const bool taken = GetLastError() == ERROR_ALREADY_EXISTS;
    instance.first = instance.mutex && !taken;
    if (!instance.first && window_class != nullptr) {
        if (HWND window = FindWindowW(window_class, nullptr); window != nullptr) {
            if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
            SetForegroundWindow(window);
        }
    }
    return instance;
}

}  // namespace quillet::win
