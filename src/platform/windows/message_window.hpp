#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "core/result.hpp"
#include "platform/windows/handles.hpp"

namespace quillet::win {

// A message-only window on the thread that creates it: the clipboard's owner,
// the hot key's target, the stub shell's loop. `handler` answers a message or
// gives nullopt for the default. Other processes find one by its `title`
// (FindWindowExW under HWND_MESSAGE with kMessageWindowClass).
inline constexpr wchar_t kMessageWindowClass[] = L"quillet.message-window";

class MessageWindow {
public:
    using Handler = std::function<std::optional<LRESULT>(UINT, WPARAM, LPARAM)>;

    static Result<std::unique_ptr<MessageWindow>> create(Handler handler,
                                                         const wchar_t* title = L"quillet");
    ~MessageWindow();
    MessageWindow(const MessageWindow&) = delete;
    MessageWindow& operator=(const MessageWindow&) = delete;

    HWND hwnd() const { return window_.get(); }

private:
    struct Key {};

public:
    MessageWindow(Key, Handler handler) : handler_(std::move(handler)) {}

private:
    static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

    Handler handler_;
    UniqueWindow window_;
};

// Waits until `done()` or `deadline`, answering the messages other threads and
// programs send to this thread meanwhile (a copy elsewhere sends the
// clipboard's owner WM_DESTROYCLIPBOARD and waits for the answer), but
// dispatching no posted message, so no other job of the event loop runs.
// `wake` adds queue-status flags that end a wait early (QS_POSTMESSAGE for a
// listener's notices). True when `done()` held.
bool wait_answering_sent_messages(std::chrono::steady_clock::time_point deadline,
                                  const std::function<bool()>& done, DWORD wake = 0);

}  // namespace quillet::win
