#include "platform/windows/win32_autostart.hpp"

#include <windows.h>

#include <array>

#include "platform/windows/handles.hpp"
#include "platform/windows/wide.hpp"

namespace quillet {

namespace {

Result<win::UniqueKey> open_key(const wchar_t* path, REGSAM access, bool create) {
    HKEY key = nullptr;
    const LSTATUS status = create ? RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, access,
                                                    nullptr, &key, nullptr)
                                  : RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, access, &key);
    if (status == ERROR_FILE_NOT_FOUND) return win::UniqueKey();
    if (status != ERROR_SUCCESS) {
        return fail(win::system_error("ouverture de la clé " + win::to_utf8(path),
                                      static_cast<DWORD>(status)));
    }
    return win::UniqueKey(key);
}

Result<void> delete_value(const wchar_t* path, const std::wstring& name) {
    auto key = open_key(path, KEY_SET_VALUE, false);
    if (!key) return tl::unexpected(key.error());
    if (!*key) return {};
    const LSTATUS status = RegDeleteValueW(key->get(), name.c_str());
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
        return fail(
            win::system_error("suppression de l'entrée de démarrage", static_cast<DWORD>(status)));
    }
    return {};
}

class Win32Autostart final : public Autostart {
public:
    Win32Autostart(std::wstring name, std::wstring command)
        : name_(std::move(name)), command_(std::move(command)) {}

    Result<void> enable() override {
        auto run = open_key(kRunKey, KEY_SET_VALUE, true);
        if (!run) return tl::unexpected(run.error());
        const auto bytes = static_cast<DWORD>((command_.size() + 1) * sizeof(wchar_t));
        if (LSTATUS status = RegSetValueExW(run->get(), name_.c_str(), 0, REG_SZ,
                                            reinterpret_cast<const BYTE*>(command_.c_str()), bytes);
            status != ERROR_SUCCESS) {
            return fail(
                win::system_error("écriture de l'entrée de démarrage", static_cast<DWORD>(status)));
        }
        // Turned on in the system's start-up list: 2 followed by zeros.
        auto approved = open_key(kStartupApprovedKey, KEY_SET_VALUE, true);
        if (!approved) return tl::unexpected(approved.error());
        const std::array<BYTE, 12> on{2};
        if (LSTATUS status = RegSetValueExW(approved->get(), name_.c_str(), 0, REG_BINARY,
                                            on.data(), static_cast<DWORD>(on.size()));
            status != ERROR_SUCCESS) {
            return fail(
                win::system_error("écriture de l'entrée de démarrage", static_cast<DWORD>(status)));
        }
        return {};
    }

    Result<void> disable() override {
        if (auto removed = delete_value(kRunKey, name_); !removed) return removed;
        return delete_value(kStartupApprovedKey, name_);
    }

    Result<bool> is_enabled() override {
        auto run = open_key(kRunKey, KEY_QUERY_VALUE, false);
        if (!run) return tl::unexpected(run.error());
        if (!*run || RegQueryValueExW(run->get(), name_.c_str(), nullptr, nullptr, nullptr,
                                      nullptr) != ERROR_SUCCESS) {
            return false;
        }
        auto approved = open_key(kStartupApprovedKey, KEY_QUERY_VALUE, false);
        if (!approved) return tl::unexpected(approved.error());
        if (!*approved) return true;
        std::array<BYTE, 12> mark{};
        DWORD size = static_cast<DWORD>(mark.size());
        if (RegQueryValueExW(approved->get(), name_.c_str(), nullptr, nullptr, mark.data(),
                             &size) != ERROR_SUCCESS ||
            size == 0) {
            return true;
        }
        return (mark[0] & 1) == 0;
    }

private:
    std::wstring name_;
    std::wstring command_;
};

}  // namespace

std::unique_ptr<Autostart> make_win32_autostart(std::string entry_name,
                                                std::filesystem::path executable) {
    return std::make_unique<Win32Autostart>(win::to_wide(entry_name),
                                            L"\"" + executable.wstring() + L"\"");
}

}  // namespace quillet
