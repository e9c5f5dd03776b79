#include "platform/windows/win32_startup_messages.hpp"

#include <windows.h>

#include "platform/windows/wide.hpp"

namespace quillet {

std::wstring launch_failure_text(const std::string& message) {
    return L"quillet a rencontré un problème et doit s'arrêter.\n\n" + win::to_wide(message) +
           L"\n\nRelancez quillet ; si cela se reproduit, redémarrez l'ordinateur.";
}

std::wstring shortcut_unavailable_text(const std::string& message) {
    return L"Le raccourci Ctrl+Alt+E est déjà utilisé par un autre programme : quillet ne "
           L"peut pas le recevoir.\n\nquillet reste ouvert. Fermez l'autre programme (ou "
           L"changez son raccourci), puis relancez quillet pour transformer vos textes avec "
           L"Ctrl+Alt+E.\n\nDétail : " +
           win::to_wide(message);
}

void show_startup_message(const std::string& product, const std::wstring& text, bool error) {
    MessageBoxW(nullptr, text.c_str(), win::to_wide(product).c_str(),
                MB_OK | MB_SETFOREGROUND | (error ? MB_ICONERROR : MB_ICONWARNING));
}

}  // namespace quillet
