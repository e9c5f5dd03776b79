#include "platform/windows/win32_clipboard.hpp"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <thread>

#include "platform/windows/handles.hpp"
#include "platform/windows/wide.hpp"

namespace quillet {

namespace {

constexpr int kOpenAttempts = 6;
constexpr std::chrono::milliseconds kOpenRetryDelay{5};
constexpr std::chrono::hours kNoDeadline{24};
// One bound for a whole snapshot: an owner that renders each of its formats
// slowly must not hold the capture for long.
constexpr std::chrono::milliseconds kSnapshotTimeout{1500};

struct StandardFormat {
    UINT id;
    const char* name;
};

constexpr std::array<StandardFormat, 25> kStandardFormats{{
    {CF_TEXT, "CF_TEXT"},
    {CF_BITMAP, "CF_BITMAP"},
    {CF_METAFILEPICT, "CF_METAFILEPICT"},
    {CF_SYLK, "CF_SYLK"},
    {CF_DIF, "CF_DIF"},
    {CF_TIFF, "CF_TIFF"},
    {CF_OEMTEXT, "CF_OEMTEXT"},
    {CF_DIB, "CF_DIB"},
    {CF_PALETTE, "CF_PALETTE"},
    {CF_PENDATA, "CF_PENDATA"},
    {CF_RIFF, "CF_RIFF"},
    {CF_WAVE, "CF_WAVE"},
    {CF_UNICODETEXT, "CF_UNICODETEXT"},
    {CF_ENHMETAFILE, "CF_ENHMETAFILE"},
    {CF_HDROP, "CF_HDROP"},
    {CF_LOCALE, "CF_LOCALE"},
    {CF_DIBV5, "CF_DIBV5"},
    {CF_OWNERDISPLAY, "CF_OWNERDISPLAY"},
    {CF_DSPTEXT, "CF_DSPTEXT"},
    {CF_DSPBITMAP, "CF_DSPBITMAP"},
    {CF_DSPMETAFILEPICT, "CF_DSPMETAFILEPICT"},
    {CF_DSPENHMETAFILE, "CF_DSPENHMETAFILE"},
    {CF_GDIOBJFIRST, "CF_GDIOBJFIRST"},
    {CF_PRIVATEFIRST, "CF_PRIVATEFIRST"},
    {CF_PRIVATELAST, "CF_PRIVATELAST"},
}};

// Formats whose data is a GDI handle or private to the owner, not a memory
// block: they cannot be copied (the system makes CF_BITMAP again from CF_DIB).
bool is_memory_format(UINT format) {
    switch (format) {
        case CF_BITMAP:
        case CF_METAFILEPICT:
        case CF_PALETTE:
        case CF_ENHMETAFILE:
        case CF_OWNERDISPLAY:
        case CF_DSPBITMAP:
        case CF_DSPMETAFILEPICT:
        case CF_DSPENHMETAFILE:
            return false;
        default:
            break;
    }
    return !(format >= CF_PRIVATEFIRST && format <= CF_PRIVATELAST) &&
           !(format >= CF_GDIOBJFIRST && format <= CF_GDIOBJLAST);
}

Result<win::UniqueGlobal> global_copy(const void* data, std::size_t size) {
    win::UniqueGlobal block(GlobalAlloc(GMEM_MOVEABLE, size == 0 ? 1 : size));
    if (!block) return fail(win::system_error("GlobalAlloc"));
    win::GlobalLockGuard locked(block.get());
    if (locked.data() == nullptr) return fail(win::system_error("GlobalLock"));
    if (size > 0) std::memcpy(locked.data(), data, size);
    return block;
}

bool on_main_thread(DWORD main_thread) { return GetCurrentThreadId() == main_thread; }

// The registered formats that keep what we put on the clipboard (the marker,
// the rewrite) out of clipboard history, the cloud clipboard and monitors.
void offer_history_hints() {
    static const UINT exclude =
        RegisterClipboardFormatW(L"ExcludeClipboardContentFromMonitorProcessing");
    static const UINT history = RegisterClipboardFormatW(L"CanIncludeInClipboardHistory");
    static const UINT cloud = RegisterClipboardFormatW(L"CanUploadToCloudClipboard");
    const DWORD no = 0;
    for (const UINT format : {exclude, history, cloud}) {
        if (format == 0) continue;
        auto block = global_copy(&no, sizeof no);
        if (block && SetClipboardData(format, block->get()) != nullptr) block->release();
    }
}

}  // namespace

std::string clipboard_format_name(UINT format) {
    for (const auto& standard : kStandardFormats) {
        if (standard.id == format) return standard.name;
    }
    wchar_t name[256];
    const int length = GetClipboardFormatNameW(format, name, 256);
    if (length > 0) return win::to_utf8(std::wstring_view(name, static_cast<std::size_t>(length)));
    return "#" + std::to_string(format);
}

UINT clipboard_format_id(const std::string& name) {
    for (const auto& standard : kStandardFormats) {
        if (name == standard.name) return standard.id;
    }
    if (name.size() > 1 && name[0] == '#') {
        try {
            return static_cast<UINT>(std::stoul(name.substr(1)));
        } catch (...) {
            return 0;
        }
    }
    return RegisterClipboardFormatW(win::to_wide(name).c_str());
}

// The clipboard opened by us, closed when it goes.
class Win32Clipboard::Session {
public:
    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session() { CloseClipboard(); }
};

Result<std::unique_ptr<Win32Clipboard>> Win32Clipboard::create() {
    std::unique_ptr<Win32Clipboard> clipboard(new Win32Clipboard());
    auto* self = clipboard.get();
    auto window = win::MessageWindow::create(
        [self](UINT message, WPARAM wparam, LPARAM) { return self->on_message(message, wparam); });
    if (!window) return tl::unexpected(window.error());
    clipboard->window_ = std::move(*window);
    clipboard->main_thread_ = GetCurrentThreadId();
    if (!AddClipboardFormatListener(clipboard->window_->hwnd())) {
        return fail(win::system_error("AddClipboardFormatListener"));
    }
    return clipboard;
}

Win32Clipboard::~Win32Clipboard() {
    RemoveClipboardFormatListener(window_->hwnd());
    // The text we still offer is rendered while our window can answer: a
    // rewrite left on the clipboard outlives the program. (The window's own
    // WM_RENDERALLFORMATS comes when it no longer reaches us.)
    render_all();
    window_.reset();
}

std::optional<LRESULT> Win32Clipboard::on_message(UINT message, WPARAM wparam) {
    switch (message) {
        case WM_RENDERFORMAT:
            // The clipboard is open by whoever asks; we only hand the data.
            if (static_cast<UINT>(wparam) == CF_UNICODETEXT) {
                render_text();
                if (!reading_self_) note_fetch(GetOpenClipboardWindow());
            }
            return 0;
        case WM_RENDERALLFORMATS:
            render_all();
            return 0;
        case WM_DESTROYCLIPBOARD:
            own_ = false;
            return 0;
        case WM_CLIPBOARDUPDATE:
            return 0;
        default:
            return std::nullopt;
    }
}

void Win32Clipboard::render_text() {
    std::lock_guard lock(text_mutex_);
    if (!offering_) return;
    auto block = global_copy(offered_.c_str(), (offered_.size() + 1) * sizeof(wchar_t));
    if (block && SetClipboardData(CF_UNICODETEXT, block->get()) != nullptr) block->release();
}

void Win32Clipboard::note_fetch(HWND opener) {
    Fetcher fetcher;
    if (opener != nullptr) {
        fetcher.top_level = GetAncestor(opener, GA_ROOT);
        GetWindowThreadProcessId(opener, &fetcher.process);
    }
    std::lock_guard lock(fetch_mutex_);
    fetchers_.push_back(fetcher);
}

void Win32Clipboard::forget_fetches() {
    std::lock_guard lock(fetch_mutex_);
    fetchers_.clear();
}

void Win32Clipboard::render_all() {
    if (!OpenClipboard(window_->hwnd())) return;
    if (GetClipboardOwner() == window_->hwnd()) render_text();
    CloseClipboard();
}

std::optional<std::string> Win32Clipboard::offered_text() {
    if (GetClipboardOwner() != window_->hwnd() || !own_) return std::nullopt;
    std::lock_guard lock(text_mutex_);
    if (!offering_) return std::nullopt;
    return win::to_utf8(
        std::wstring_view(offered_.c_str(), wcsnlen(offered_.c_str(), offered_.size())));
}

std::unique_lock<std::mutex> Win32Clipboard::lock() {
    std::unique_lock lock(mutex_, std::defer_lock);
    if (!on_main_thread(main_thread_)) {
        lock.lock();
        return lock;
    }
    // Another thread holding the lock may be waiting for our window's answer.
    win::wait_answering_sent_messages(std::chrono::steady_clock::now() + kNoDeadline,
                                      [&lock] { return lock.try_lock(); });
    return lock;
}

Result<void> Win32Clipboard::open() {
    for (int attempt = 1;; ++attempt) {
        if (OpenClipboard(window_->hwnd())) return {};
        if (attempt == kOpenAttempts) {
            return fail("the clipboard is held by another program (" +
                        win::system_error("OpenClipboard") + ")");
        }
        const auto until = std::chrono::steady_clock::now() + kOpenRetryDelay;
        if (on_main_thread(main_thread_)) {
            win::wait_answering_sent_messages(until, [] { return false; });
        } else {
            std::this_thread::sleep_until(until);
        }
    }
}

Result<std::string> Win32Clipboard::read_text() {
    auto guard = lock();
    if (auto opened = open(); !opened) return tl::unexpected(opened.error());
    Session session;
    if (!IsClipboardFormatAvailable(CF_UNICODETEXT)) {
        return fail("the clipboard is empty or holds no text");
    }
    // Our own offer is answered without rendering it, so that the paste's
    // fetch is still seen.
    if (auto offered = offered_text()) return *offered;
    reading_self_ = GetClipboardOwner() == window_->hwnd();
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    reading_self_ = false;
    if (data == nullptr) return fail(win::system_error("GetClipboardData"));
    const std::size_t bytes = GlobalSize(data);
    if (bytes / sizeof(wchar_t) > kClipboardTextLimit) {
        return fail("the clipboard's text is larger than " + std::to_string(kClipboardTextLimit) +
                    " bytes");
    }
    win::GlobalLockGuard locked(data);
    if (locked.data() == nullptr) return fail(win::system_error("GlobalLock"));
    const auto* chars = static_cast<const wchar_t*>(locked.data());
    const std::size_t length = wcsnlen(chars, bytes / sizeof(wchar_t));
    std::string text = win::to_utf8(std::wstring_view(chars, length));
    if (text.size() > kClipboardTextLimit) {
        return fail("the clipboard's text is larger than " + std::to_string(kClipboardTextLimit) +
                    " bytes");
    }
    return text;
}

Result<void> Win32Clipboard::write_text(std::string_view text) {
    auto guard = lock();
    if (auto opened = open(); !opened) return tl::unexpected(opened.error());
    Session session;
    if (!EmptyClipboard()) return fail(win::system_error("placing the text on the clipboard"));
    {
        std::lock_guard text_lock(text_mutex_);
        offered_ = win::to_wide(text);
        offering_ = true;
    }
    forget_fetches();
    // Rendered when someone asks for it (WM_RENDERFORMAT).
    SetClipboardData(CF_UNICODETEXT, nullptr);
    if (!IsClipboardFormatAvailable(CF_UNICODETEXT)) {
        return fail(win::system_error("placing the text on the clipboard"));
    }
    offer_history_hints();
    own_ = true;
    return {};
}

Result<ClipboardSnapshot> Win32Clipboard::snapshot() {
    auto guard = lock();
    if (auto opened = open(); !opened) return tl::unexpected(opened.error());
    Session session;
    ClipboardSnapshot snapshot;
    std::size_t total = 0;
    const HWND owner = GetClipboardOwner();
    reading_self_ = owner == window_->hwnd();
    // Each read of a format the owner renders late waits for it: past the
    // deadline, or with an owner that no longer answers, the rest is left out.
    const auto deadline = std::chrono::steady_clock::now() + kSnapshotTimeout;
    const bool hung = owner != nullptr && IsHungAppWindow(owner);
    for (UINT format = EnumClipboardFormats(0); format != 0;
         format = EnumClipboardFormats(format)) {
        const std::string name = clipboard_format_name(format);
        if (format == CF_UNICODETEXT) {
            if (auto offered = offered_text()) {
                const std::wstring wide = win::to_wide(*offered);
                snapshot.items.push_back(
                    ClipboardItem{name, std::string(reinterpret_cast<const char*>(wide.c_str()),
                                                    (wide.size() + 1) * sizeof(wchar_t))});
                total += snapshot.items.back().data.size();
                continue;
            }
        }
        if (!is_memory_format(format) || hung || std::chrono::steady_clock::now() >= deadline) {
            snapshot.skipped.push_back(name);
            continue;
        }
        HANDLE data = GetClipboardData(format);
        const std::size_t size = data != nullptr ? GlobalSize(data) : 0;
        if (data == nullptr || total + size > kClipboardSnapshotLimit) {
            snapshot.skipped.push_back(name);
            continue;
        }
        win::GlobalLockGuard locked(data);
        if (locked.data() == nullptr) {
            snapshot.skipped.push_back(name);
            continue;
        }
        snapshot.items.push_back(
            ClipboardItem{name, std::string(static_cast<const char*>(locked.data()), size)});
        total += size;
    }
    reading_self_ = false;
    return snapshot;
}

Result<void> Win32Clipboard::restore(const ClipboardSnapshot& snapshot) {
    auto guard = lock();
    if (auto opened = open(); !opened) return tl::unexpected(opened.error());
    Session session;
    if (!EmptyClipboard()) return fail(win::system_error("EmptyClipboard"));
    {
        std::lock_guard text_lock(text_mutex_);
        offered_.clear();
        offering_ = false;
    }
    forget_fetches();
    std::string refused;
    for (const auto& item : snapshot.items) {
        const UINT format = clipboard_format_id(item.format);
        auto block = format != 0 ? global_copy(item.data.data(), item.data.size())
                                 : Result<win::UniqueGlobal>(fail("unknown format"));
        if (block && SetClipboardData(format, block->get()) != nullptr) {
            block->release();  // the system owns it now
        } else {
            refused += (refused.empty() ? "" : ", ") + item.format;
        }
    }
    own_ = true;
    if (!refused.empty()) return fail("formats not given back: " + refused);
    return {};
}

std::uint64_t Win32Clipboard::change_count() { return GetClipboardSequenceNumber(); }

std::uint64_t Win32Clipboard::wait_for_change(std::uint64_t seen, SteadyTime deadline) {
    const HWND hwnd = window_->hwnd();
    std::uint64_t now = change_count();
    win::wait_answering_sent_messages(
        deadline,
        [&] {
            // The listener's notices only wake us; the count tells.
            MSG msg;
            while (PeekMessageW(&msg, hwnd, WM_CLIPBOARDUPDATE, WM_CLIPBOARDUPDATE, PM_REMOVE)) {
            }
            now = change_count();
            return now != seen;
        },
        QS_POSTMESSAGE);
    return now;
}

bool Win32Clipboard::holds_own_write() { return own_ && GetClipboardOwner() == window_->hwnd(); }

PasteFetch Win32Clipboard::fetch_by(HWND target) {
    DWORD target_process = 0;
    if (target != nullptr) GetWindowThreadProcessId(target, &target_process);
    std::lock_guard lock(fetch_mutex_);
    bool unrecognised = false;
    for (const auto& fetcher : fetchers_) {
        // Without an opener (OpenClipboard(NULL)), or without a target, the
        // fetch cannot be told apart.
        if (fetcher.process == 0 || target_process == 0) {
            unrecognised = true;
            continue;
        }
        // The window itself, a child of it, or another window of its program
        // (some read the clipboard through a hidden window of their own).
        if (fetcher.top_level == target || fetcher.process == target_process) {
            return PasteFetch::ByTarget;
        }
        // Anyone else's named window: a clipboard manager, not the paste.
    }
    return unrecognised ? PasteFetch::Unrecognised : PasteFetch::Pending;
}

PasteFetch Win32Clipboard::wait_until_fetched(const std::optional<std::string>& target,
                                              SteadyTime deadline) {
    // The focus probe names GetForegroundWindow's handle in hex.
    HWND window = nullptr;
    if (target) {
        window = reinterpret_cast<HWND>(
            static_cast<std::uintptr_t>(std::strtoull(target->c_str(), nullptr, 16)));
        if (window != nullptr && !IsWindow(window)) window = nullptr;
    }
    win::wait_answering_sent_messages(
        deadline, [&] { return fetch_by(window) != PasteFetch::Pending || !holds_own_write(); });
    return fetch_by(window);
}

}  // namespace quillet
