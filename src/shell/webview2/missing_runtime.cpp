#include "shell/webview2/missing_runtime.hpp"

#include <windows.h>

namespace quillet::webview2 {

std::wstring missing_runtime_text(const std::wstring& what) {
    return L"quillet ne peut pas ouvrir sa fenêtre : il manque " + what +
           L".\n\nLe runtime Microsoft Edge WebView2 est gratuit. Téléchargez-le sur "
           L"https://developer.microsoft.com/microsoft-edge/webview2/ (« Evergreen "
           L"Bootstrapper »), installez-le, puis relancez quillet.";
}

void show_missing_runtime(const std::wstring& product, const std::wstring& what) {
    MessageBoxW(nullptr, missing_runtime_text(what).c_str(), product.c_str(),
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace quillet::webview2
