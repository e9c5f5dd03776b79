#include "platform/windows/win32_origin_confirmation.hpp"

#include <windows.h>

#include <commctrl.h>

#include <map>
#include <string>
#include <utility>

#include "platform/windows/wide.hpp"

namespace quillet {
namespace {

constexpr wchar_t kTitle[] = L"quillet : serveur";
constexpr wchar_t kQuestion[] = L"Changer le serveur des réécritures ?";
constexpr int kUseServer = 1001;
// A page may open the question while the user types: keys and clicks of the
// first moment answer nothing.
constexpr ULONGLONG kIgnoreInputMs = 1000;

// One question; shared with the timer and the dialog so that the object may
// go while the dialog's own loop runs.
struct Question {
    std::wstring origin;
    OriginConfirmation::Done done;
    HWND dialog = nullptr;
    ULONGLONG shown_at = 0;
    bool accepting = false;  // the first moment has passed
    bool abandoned = false;
};

// Thread timers carry no context: the questions waiting for theirs.
std::map<UINT_PTR, std::weak_ptr<Question>>& waiting() {
    static std::map<UINT_PTR, std::weak_ptr<Question>> questions;
    return questions;
}

// The program's visible top-level window on this thread: the dialog's owner.
HWND program_window() {
    HWND found = nullptr;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM out) -> BOOL {
            if (!IsWindowVisible(window) || GetWindow(window, GW_OWNER) != nullptr) return TRUE;
            *reinterpret_cast<HWND*>(out) = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

using TaskDialogIndirectFn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

// The task dialog lives in the version 6 common controls, which the
// program's manifest asks for; looked up so that a process without them
// still starts and asks with a message box.
TaskDialogIndirectFn task_dialog() {
    HMODULE module = GetModuleHandleW(L"comctl32.dll");
    if (module == nullptr) {
        module = LoadLibraryExW(L"comctl32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    }
    if (module == nullptr) return nullptr;
    return reinterpret_cast<TaskDialogIndirectFn>(
        reinterpret_cast<void*>(GetProcAddress(module, "TaskDialogIndirect")));
}

HRESULT CALLBACK on_dialog(HWND dialog, UINT notification, WPARAM, LPARAM, LONG_PTR data) {
    auto* question = reinterpret_cast<Question*>(data);
    switch (notification) {
        case TDN_CREATED:
            question->dialog = dialog;
            question->shown_at = GetTickCount64();
            SendMessageW(dialog, TDM_ENABLE_BUTTON, kUseServer, FALSE);
            break;
        case TDN_TIMER:
            if (!question->accepting && GetTickCount64() - question->shown_at >= kIgnoreInputMs) {
                question->accepting = true;
                SendMessageW(dialog, TDM_ENABLE_BUTTON, kUseServer, TRUE);
            }
            break;
        case TDN_BUTTON_CLICKED:
            // S_FALSE keeps the dialog open: the click or key is ignored.
            if (!question->accepting && !question->abandoned) return S_FALSE;
            break;
        case TDN_DESTROYED:
            question->dialog = nullptr;
            break;
        default:
            break;
    }
    return S_OK;
}

// Modal: runs the dialog's own loop. No hyperlinks, so the origin is plain text.
// The yes button has no access key: a single typed letter never answers it.
bool ask(Question& question) {
    const std::wstring content =
        L"Les textes à réécrire, et la clé API enregistrée pour ce serveur, seront envoyés à " +
        question.origin + L".";
    const HWND owner = program_window();
    if (auto show = task_dialog()) {
        const TASKDIALOG_BUTTON buttons[] = {{kUseServer, L"Utiliser ce serveur"},
                                             {IDCANCEL, L"&Annuler"}};
        TASKDIALOGCONFIG config{};
        config.cbSize = sizeof(config);
        config.hwndParent = owner;
        config.dwFlags =
            TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW | TDF_CALLBACK_TIMER;
        config.pszWindowTitle = kTitle;
        config.pszMainIcon = TD_INFORMATION_ICON;
        config.pszMainInstruction = kQuestion;
        config.pszContent = content.c_str();
        config.cButtons = ARRAYSIZE(buttons);
        config.pButtons = buttons;
        config.nDefaultButton = IDCANCEL;
        config.pfCallback = &on_dialog;
        config.lpCallbackData = reinterpret_cast<LONG_PTR>(&question);
        int chosen = IDCANCEL;
        if (SUCCEEDED(show(&config, &chosen, nullptr, nullptr))) return chosen == kUseServer;
    }
    // OK and Cancel have no access keys (Yes and No do): typing never says yes.
    const std::wstring text = std::wstring(kQuestion) + L"\n\n" + content;
    return MessageBoxW(owner, text.c_str(), kTitle,
                       MB_OKCANCEL | MB_ICONQUESTION | MB_DEFBUTTON2) == IDOK;
}

void CALLBACK on_timer(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    auto found = waiting().find(id);
    if (found == waiting().end()) return;
    std::shared_ptr<Question> question = found->second.lock();
    waiting().erase(found);
    if (!question || question->abandoned) return;
    const bool confirmed = ask(*question);
    if (question->abandoned) return;
    std::exchange(question->done, {})(confirmed);
}

class Win32OriginConfirmation final : public OriginConfirmation {
public:
    ~Win32OriginConfirmation() override {
        if (!question_) return;
        question_->abandoned = true;
        if (question_->dialog != nullptr) PostMessageW(question_->dialog, WM_CLOSE, 0, 0);
    }

    void confirm(std::string origin, Done done) override {
        if (question_ && question_->done) {
            done(false);
            return;
        }
        auto question = std::make_shared<Question>();
        question->origin = win::to_wide(origin);
        question->done = std::move(done);
        const UINT_PTR timer = SetTimer(nullptr, 0, 0, &on_timer);
        if (timer == 0) {
            std::exchange(question->done, {})(false);
            return;
        }
        waiting()[timer] = question;
        question_ = std::move(question);
    }

private:
    std::shared_ptr<Question> question_;
};

}  // namespace

std::unique_ptr<OriginConfirmation> make_win32_origin_confirmation() {
    return std::make_unique<Win32OriginConfirmation>();
}

}  // namespace quillet
