// quillet-test-tool.exe: the WinHTTP client and the Windows updater driven
// from tests/wine (a loopback HTTPS server on the Unix side), and another
// program reading the clipboard for tests/windows. Never shipped. One JSON
// object per line on stdout.
//   trust|untrust <ca.der>          the test CA in the user's Root store
//   fetch <origin> <method> <url> [--body B] [--head-timeout-ms N]
//         [--max-body N] [--cancel-after-ms N] [--live-origin O]
//         [--explicit-proxy]
//   update <manifest-url> <public-key-base64> <current-version>
//   start                           what a start does: remove update leftovers
//   read-clipboard <file> [--window] the clipboard's text, written to <file>; opened
//                                   with a window of its own, or none
//   write-clipboard <text>          our clipboard's write, then the program ends
//   slow-editor <delay-ms> <text>   a window with an edit field holding <text> that
//                                   pastes <delay-ms> after Ctrl+V; {"text"} at each change
//   clipboard-manager               reads every new clipboard at once, as history
//                                   tools do, with a window of its own; {"fetched"}
//   hold-shortcut                   another program holding Ctrl+Alt+E until stdin closes
//   altgr <letter>                  AltGr+letter as Windows delivers it on a
//                                   layout with AltGr: a made-up left Ctrl
//                                   (scan 0x21D) before the right Alt
//   winhttp-proxy <host:port>|none  WinHTTP's own default proxy setting
#include <windows.h>

#include <shellapi.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "platform/windows/message_window.hpp"
#include "platform/windows/wide.hpp"
#include "platform/windows/win32_clipboard.hpp"
#include "platform/windows/win32_http_client.hpp"
#include "platform/windows/win32_platform.hpp"
#include "platform/windows/win32_update_downloader.hpp"
#include "platform/windows/win32_update_installer.hpp"
#include "services/update_engine.hpp"

namespace quillet {
namespace {

using Clock = std::chrono::steady_clock;

void print(const Json& line) {
    std::fputs((line.dump() + "\n").c_str(), stdout);
    std::fflush(stdout);
}

std::string option(const std::vector<std::string>& args, const std::string& name,
                   const std::string& fallback = "") {
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == name) return args[i + 1];
    }
    return fallback;
}

struct StoreCloser {
    void operator()(HCERTSTORE store) const { CertCloseStore(store, 0); }
};
struct ContextFree {
    void operator()(PCCERT_CONTEXT context) const { CertFreeCertificateContext(context); }
};

int trust(const std::string& path, bool add) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<BYTE> der((std::istreambuf_iterator<char>(in)), {});
    std::unique_ptr<void, StoreCloser> store(
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root"));
    if (!store || der.empty()) return 1;
    if (add) {
        const bool added = CertAddEncodedCertificateToStore(
            store.get(), X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
            CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
        print(Json{{"trusted", added}});
        return added ? 0 : 1;
    }
    std::unique_ptr<const CERT_CONTEXT, ContextFree> wanted(CertCreateCertificateContext(
        X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size())));
    if (!wanted) return 1;
    bool removed = false;
    // Deleting frees the found context.
    while (PCCERT_CONTEXT found = CertFindCertificateInStore(
               store.get(), X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, wanted.get(), nullptr)) {
        removed = CertDeleteCertificateFromStore(found) || removed;
    }
    print(Json{{"untrusted", removed}});
    return 0;
}

int fetch(const std::vector<std::string>& args) {
    WinHttpOptions options;
    options.origin = args.at(0);
    options.user_agent = "quillet-test-tool";
    options.automatic_proxy = std::find(args.begin(), args.end(), "--explicit-proxy") == args.end();
    if (auto max = option(args, "--max-body"); !max.empty()) {
        options.limits.max_body_bytes = std::stoull(max);
    }
    // The API server the user chose since the start: the scope follows it.
    if (auto live = option(args, "--live-origin"); !live.empty()) {
        options.live_origin = [live] { return live; };
    }
    auto client = make_win32_http_client(options);
    if (!client) {
        print(Json{{"client_error", client.error().message}});
        return 1;
    }
    HttpRequest request;
    request.method = args.at(1);
    request.url = args.at(2);
    request.body = option(args, "--body");
    if (!request.body.empty()) request.headers.emplace_back("Content-Type", "text/plain");
    request.headers.emplace_back("X-Quillet", "essai");
    if (auto ms = option(args, "--head-timeout-ms"); !ms.empty()) {
        request.head_timeout = std::chrono::milliseconds(std::stoi(ms));
    }
    const auto started = Clock::now();
    auto elapsed = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started)
            .count();
    };
    std::promise<Result<HttpHead>> head_promise;
    auto head_future = head_promise.get_future();
    const auto rid = (*client)->fetch(request, [&head_promise](Result<HttpHead> head) {
        head_promise.set_value(std::move(head));
    });
    if (auto ms = option(args, "--cancel-after-ms"); !ms.empty()) {
        Sleep(static_cast<DWORD>(std::stoi(ms)));
        (*client)->cancel(rid);
    }
    auto head = head_future.get();
    if (!head) {
        print(Json{{"head_error", head.error().message}, {"ms", elapsed()}});
        return 0;
    }
    Json headers = Json::object();
    for (const auto& [name, value] : head->headers) headers[name] = value;
    print(Json{{"status", head->status},
               {"status_text", head->status_text},
               {"url", head->url},
               {"headers", headers}});
    std::promise<Result<std::string>> body_promise;
    (*client)->read_body(rid, [&body_promise](Result<std::string> body) {
        body_promise.set_value(std::move(body));
    });
    auto body = body_promise.get_future().get();
    print(body ? Json{{"body", *body}} : Json{{"body_error", body.error().message}});
    return 0;
}

int read_clipboard(const std::string& path, bool with_window) {
    // With a window of its own the reader is named to the clipboard's owner.
    std::unique_ptr<win::MessageWindow> window;
    if (with_window) {
        auto made = win::MessageWindow::create([](UINT, WPARAM, LPARAM) { return std::nullopt; });
        if (!made) return 1;
        window = std::move(*made);
    }
    const HWND opener = window ? window->hwnd() : nullptr;
    bool opened = false;
    for (int attempt = 0; attempt < 200 && !(opened = OpenClipboard(opener)); ++attempt) Sleep(10);
    if (!opened) return 1;
    std::wstring text;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT); data != nullptr) {
        if (const auto* chars = static_cast<const wchar_t*>(GlobalLock(data))) {
            text.assign(chars, wcsnlen(chars, GlobalSize(data) / sizeof(wchar_t)));
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    std::ofstream(path, std::ios::binary) << win::to_utf8(text);
    return 0;
}

int altgr(const std::string& letter) {
    if (letter.size() != 1 || letter[0] < 'a' || letter[0] > 'z') return 2;
    const auto vk = static_cast<WORD>(letter[0] - 'a' + 'A');
    auto key = [](WORD code, WORD scan, DWORD flags) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = code;
        input.ki.wScan = scan;
        input.ki.dwFlags = flags;
        return input;
    };
    const auto scan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
    INPUT inputs[] = {
        key(VK_LCONTROL, 0x21D, 0),
        key(VK_RMENU, 0x38, KEYEVENTF_EXTENDEDKEY),
        key(vk, scan, 0),
        key(vk, scan, KEYEVENTF_KEYUP),
        key(VK_RMENU, 0x38, KEYEVENTF_EXTENDEDKEY | KEYEVENTF_KEYUP),
        key(VK_LCONTROL, 0x21D, KEYEVENTF_KEYUP),
    };
    const UINT sent = SendInput(static_cast<UINT>(std::size(inputs)), inputs, sizeof(INPUT));
    print(Json{{"sent", sent}});
    return sent == std::size(inputs) ? 0 : 1;
}

int winhttp_proxy(const std::string& proxy) {
    std::wstring name = win::to_wide(proxy);
    WINHTTP_PROXY_INFO info{};
    info.dwAccessType =
        proxy == "none" ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    if (proxy != "none") info.lpszProxy = name.data();
    const bool set = WinHttpSetDefaultProxyConfiguration(&info);
    print(Json{{"proxy_set", set}});
    return set ? 0 : 1;
}

// As a rewrite left on the clipboard when the program ends.
int write_clipboard(const std::string& text) {
    auto clipboard = Win32Clipboard::create();
    if (!clipboard || !(*clipboard)->write_text(text)) return 1;
    return 0;
}

int run_loop() {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}

// The slow editor's paste delay and its edit field's own procedure.
UINT g_paste_delay_ms = 0;
WNDPROC g_edit_procedure = nullptr;
constexpr UINT_PTR kPasteTimer = 1;

LRESULT CALLBACK slow_edit(HWND edit, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_PASTE) {
        SetTimer(edit, kPasteTimer, g_paste_delay_ms, nullptr);
        return 0;
    }
    if (message == WM_TIMER && wparam == kPasteTimer) {
        KillTimer(edit, kPasteTimer);
        return CallWindowProcW(g_edit_procedure, edit, WM_PASTE, 0, 0);
    }
    return CallWindowProcW(g_edit_procedure, edit, message, wparam, lparam);
}

LRESULT CALLBACK slow_editor_window(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_COMMAND:
            if (HIWORD(wparam) == EN_CHANGE) {
                wchar_t text[4096] = {};
                GetWindowTextW(reinterpret_cast<HWND>(lparam), text, 4096);
                print(Json{{"text", win::to_utf8(text)}});
            }
            return 0;
        case WM_SETFOCUS:
            SetFocus(GetWindow(window, GW_CHILD));
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(window, message, wparam, lparam);
    }
}

int slow_editor(UINT delay_ms, const std::string& text) {
    g_paste_delay_ms = delay_ms;
    WNDCLASSW wc{};
    wc.lpfnWndProc = &slow_editor_window;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"quillet.slow-editor";
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    if (RegisterClassW(&wc) == 0) return 1;
    HWND window = CreateWindowExW(0, wc.lpszClassName, L"quillet slow editor",
                                  WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 420, 160, nullptr,
                                  nullptr, wc.hInstance, nullptr);
    if (window == nullptr) return 1;
    RECT client{};
    GetClientRect(window, &client);
    HWND edit = CreateWindowExW(0, L"EDIT", win::to_wide(text).c_str(),
                                WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 0, 0, client.right,
                                client.bottom, window, nullptr, wc.hInstance, nullptr);
    if (edit == nullptr) return 1;
    g_edit_procedure = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&slow_edit)));
    print(Json{{"ready", true}});
    return run_loop();
}

int clipboard_manager() {
    auto window = win::MessageWindow::create([](UINT message, WPARAM, LPARAM) {
        return message == WM_CLIPBOARDUPDATE ? std::optional<LRESULT>(0) : std::nullopt;
    });
    if (!window || !AddClipboardFormatListener((*window)->hwnd())) return 1;
    const HWND hwnd = (*window)->hwnd();
    print(Json{{"listening", true}});
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (msg.message != WM_CLIPBOARDUPDATE) {
            DispatchMessageW(&msg);
            continue;
        }
        // Read a moment later, as a history tool does once the copy is
        // done: reading at the very moment would race the copy itself.
        Sleep(300);
        bool opened = false;
        for (int attempt = 0; attempt < 100 && !(opened = OpenClipboard(hwnd)); ++attempt) Sleep(5);
        if (!opened) continue;
        std::wstring text;
        if (HANDLE data = GetClipboardData(CF_UNICODETEXT); data != nullptr) {
            if (const auto* chars = static_cast<const wchar_t*>(GlobalLock(data))) {
                text.assign(chars, wcsnlen(chars, GlobalSize(data) / sizeof(wchar_t)));
                GlobalUnlock(data);
            }
        }
        CloseClipboard();
        print(Json{{"fetched", win::to_utf8(text)}});
    }
    return 0;
}

int update(const std::vector<std::string>& args) {
    auto executable = current_executable_path();
    if (!executable) return 1;
    UpdaterSettings settings;
    settings.endpoint = args.at(0);
    settings.public_key_base64 = args.at(1);
    settings.current_version = args.at(2);
    settings.targets = windows_update_targets();
    UpdateEngine engine(std::move(settings), make_win32_update_downloader("quillet-test-tool"),
                        make_win32_executable_installer(*executable));
    auto progress = [](std::uint64_t, std::optional<std::uint64_t>) { return true; };
    auto checked = engine.check(progress);
    if (!checked) {
        print(Json{{"check_error", checked.error().message}});
        return 0;
    }
    print(Json{{"offered", *checked ? Json((*checked)->version) : Json(nullptr)}});
    if (!*checked) return 0;
    auto installed = engine.download_and_install(progress);
    print(installed ? Json{{"installed", true}}
                    : Json{{"install_error", installed.error().message}});
    return 0;
}

}  // namespace
}  // namespace quillet

int main() {
    // The arguments as UTF-8 (main's are in the ANSI code page).
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> all;
    for (int i = 1; wide != nullptr && i < count; ++i)
        all.push_back(quillet::win::to_utf8(wide[i]));
    if (wide != nullptr) LocalFree(wide);
    if (all.empty()) return 2;
    const std::string command = all.front();
    const std::vector<std::string> args(all.begin() + 1, all.end());
    if (command == "trust" && args.size() == 1) return quillet::trust(args[0], true);
    if (command == "untrust" && args.size() == 1) return quillet::trust(args[0], false);
    if (command == "fetch" && args.size() >= 3) return quillet::fetch(args);
    if (command == "update" && args.size() == 3) return quillet::update(args);
    if (command == "read-clipboard" && (args.size() == 1 || args.size() == 2)) {
        return quillet::read_clipboard(args[0], args.size() == 2 && args[1] == "--window");
    }
    if (command == "write-clipboard" && args.size() == 1) return quillet::write_clipboard(args[0]);
    if (command == "slow-editor" && args.size() == 2) {
        return quillet::slow_editor(static_cast<UINT>(std::stoul(args[0])), args[1]);
    }
    if (command == "clipboard-manager") return quillet::clipboard_manager();
    if (command == "hold-shortcut") {
        const bool held = RegisterHotKey(nullptr, 1, MOD_CONTROL | MOD_ALT | MOD_NOREPEAT, 'E');
        quillet::print(quillet::Json{{"held", held}});
        if (!held) return 1;
        // Held while this thread lives: until the test closes our stdin.
        while (std::getchar() != EOF) {
        }
        return 0;
    }
    if (command == "altgr" && args.size() == 1) return quillet::altgr(args[0]);
    if (command == "winhttp-proxy" && args.size() == 1) return quillet::winhttp_proxy(args[0]);
    if (command == "start") {
        auto executable = quillet::current_executable_path();
        if (!executable) return 1;
        quillet::remove_update_leftovers(*executable);
        quillet::print(quillet::Json{{"started", true}});
        return 0;
    }
    return 2;
}
