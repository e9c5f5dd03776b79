#include <windows.h>

#include <shellapi.h>

#include "platform/windows/wide.hpp"
#include "platform/windows/win32_platform.hpp"
#include "services/opener.hpp"

namespace quillet {

namespace {

// ShellExecuteW hands the address to the handler of its scheme (the default
// browser, mail or telephone program); only checked addresses reach it.
class ShellOpener final : public Opener {
public:
    Result<void> open_url(std::string_view url) override {
        if (auto ok = check_openable_url(url); !ok) return ok;
        const auto result = reinterpret_cast<INT_PTR>(ShellExecuteW(
            nullptr, L"open", win::to_wide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
        if (result <= 32) {
            return fail("ouverture de l'adresse impossible (ShellExecuteW " +
                        std::to_string(result) + ")");
        }
        return {};
    }
};

}  // namespace

std::unique_ptr<Opener> make_shell_opener() { return std::make_unique<ShellOpener>(); }

}  // namespace quillet
