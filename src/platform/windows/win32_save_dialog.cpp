#include "platform/windows/win32_save_dialog.hpp"

#include <windows.h>

#include <shobjidl.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/windows/wide.hpp"

namespace quillet {

namespace {

template <class T>
struct ComRelease {
    void operator()(T* object) const {
        if (object != nullptr) object->Release();
    }
};
template <class T>
using ComOwned = std::unique_ptr<T, ComRelease<T>>;

std::string hresult_text(HRESULT hr) {
    return win::system_error("la boîte d'enregistrement a échoué", static_cast<DWORD>(hr));
}

// Shows the dialog and waits for the user's answer (the dialog runs its own
// message loop).
Result<std::optional<std::string>> ask(const SaveDialogOptions& options) {
    IFileSaveDialog* raw = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IFileSaveDialog, reinterpret_cast<void**>(&raw));
    ComOwned<IFileSaveDialog> dialog(raw);
    if (FAILED(hr)) return fail(hresult_text(hr));

    DWORD flags = 0;
    dialog->GetOptions(&flags);
    dialog->SetOptions(flags | FOS_OVERWRITEPROMPT | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST |
                       FOS_NOREADONLYRETURN);
    dialog->SetTitle(L"Enregistrer sous");

    // Names and patterns outlive the dialog's use of them.
    std::vector<std::wstring> names, patterns;
    for (const auto& filter : options.filters) {
        std::wstring pattern;
        for (const auto& extension : filter.extensions) {
            if (!pattern.empty()) pattern += L';';
            pattern += L"*." + win::to_wide(extension);
        }
        names.push_back(win::to_wide(filter.name));
        patterns.push_back(pattern.empty() ? L"*.*" : pattern);
    }
    std::vector<COMDLG_FILTERSPEC> specs;
    for (std::size_t i = 0; i < names.size(); ++i) {
        specs.push_back(COMDLG_FILTERSPEC{names[i].c_str(), patterns[i].c_str()});
    }
    if (!specs.empty()) {
        dialog->SetFileTypes(static_cast<UINT>(specs.size()), specs.data());
        dialog->SetFileTypeIndex(1);
        if (!options.filters.front().extensions.empty()) {
            dialog->SetDefaultExtension(
                win::to_wide(options.filters.front().extensions.front()).c_str());
        }
    }
    if (!options.suggested_name.empty()) {
        dialog->SetFileName(win::to_wide(options.suggested_name).c_str());
    }

    hr = dialog->Show(GetActiveWindow());
    if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::optional<std::string>();
    if (FAILED(hr)) return fail(hresult_text(hr));
    IShellItem* raw_item = nullptr;
    hr = dialog->GetResult(&raw_item);
    ComOwned<IShellItem> item(raw_item);
    if (FAILED(hr)) return fail(hresult_text(hr));
    PWSTR path = nullptr;
    hr = item->GetDisplayName(SIGDN_FILESYSPATH, &path);
    if (FAILED(hr) || path == nullptr) return fail(hresult_text(hr));
    std::string chosen = win::to_utf8(path);
    CoTaskMemFree(path);
    return std::optional<std::string>(std::move(chosen));
}

class Win32SaveDialog;
// The dialog waiting for its timer (thread timers carry no context).
Win32SaveDialog* g_waiting = nullptr;

class Win32SaveDialog final : public SaveDialog {
public:
    Win32SaveDialog() = default;
    Win32SaveDialog(const Win32SaveDialog&) = delete;
    Win32SaveDialog& operator=(const Win32SaveDialog&) = delete;
    ~Win32SaveDialog() override {
        if (timer_ != 0) KillTimer(nullptr, timer_);
        if (g_waiting == this) g_waiting = nullptr;
    }

    void ask_save_path(SaveDialogOptions options, Done done) override {
        if (busy_ || g_waiting != nullptr) {
            done(fail("Une boîte de dialogue d'enregistrement est déjà ouverte"));
            return;
        }
        timer_ = SetTimer(nullptr, 0, 0, &Win32SaveDialog::on_timer);
        if (timer_ == 0) {
            done(fail(win::system_error("impossible d'ouvrir la boîte d'enregistrement")));
            return;
        }
        busy_ = true;
        g_waiting = this;
        options_ = std::move(options);
        done_ = std::move(done);
    }

private:
    static void CALLBACK on_timer(HWND, UINT, UINT_PTR id, DWORD) {
        KillTimer(nullptr, id);
        Win32SaveDialog* self = std::exchange(g_waiting, nullptr);
        if (self == nullptr || self->timer_ != id) return;
        self->timer_ = 0;
        auto answer = ask(self->options_);
        self->busy_ = false;
        std::exchange(self->done_, {})(std::move(answer));
    }

    UINT_PTR timer_ = 0;
    bool busy_ = false;
    SaveDialogOptions options_;
    Done done_;
};

}  // namespace

std::unique_ptr<SaveDialog> make_win32_save_dialog() { return std::make_unique<Win32SaveDialog>(); }

}  // namespace quillet
