#include "platform/windows/foreground_reach.hpp"

#include <array>
#include <vector>

#include "platform/windows/handles.hpp"

namespace quillet {

namespace {

// The classic console, Windows Terminal, and the pseudo-console window that
// stands for a terminal's session.
constexpr std::array<const wchar_t*, 3> kConsoleClasses{
    L"ConsoleWindowClass", L"CASCADIA_HOSTING_WINDOW_CLASS", L"PseudoConsoleWindow"};

std::optional<DWORD> integrity_of(HANDLE token) {
    DWORD size = 0;
    GetTokenInformation(token, TokenIntegrityLevel, nullptr, 0, &size);
    if (size == 0) return std::nullopt;
    std::vector<unsigned char> buffer(size);
    if (!GetTokenInformation(token, TokenIntegrityLevel, buffer.data(), size, &size)) {
        return std::nullopt;
    }
    const auto* label = reinterpret_cast<const TOKEN_MANDATORY_LABEL*>(buffer.data());
    const UCHAR count = *GetSidSubAuthorityCount(label->Label.Sid);
    if (count == 0) return std::nullopt;
    return *GetSidSubAuthority(label->Label.Sid, count - 1u);
}

std::optional<DWORD> process_integrity(DWORD pid) {
    win::UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return std::nullopt;
    HANDLE raw = nullptr;
    if (!OpenProcessToken(process.get(), TOKEN_QUERY, &raw)) return std::nullopt;
    win::UniqueHandle token(raw);
    return integrity_of(token.get());
}

}  // namespace

KeyBarrier key_barrier_of(const ForegroundFacts& facts) {
    if (!facts.own_process && (!facts.integrity || *facts.integrity > facts.own_integrity)) {
        return KeyBarrier::Elevated;
    }
    for (const wchar_t* name : kConsoleClasses) {
        if (facts.window_class == name) return KeyBarrier::Console;
    }
    return KeyBarrier::None;
}

std::optional<ForegroundFacts> foreground_facts() {
    HWND window = GetForegroundWindow();
    if (window == nullptr) return std::nullopt;
    ForegroundFacts facts;
    wchar_t name[256];
    const int length = GetClassNameW(window, name, static_cast<int>(std::size(name)));
    facts.window_class.assign(name, length > 0 ? static_cast<std::size_t>(length) : 0);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    facts.own_process = pid == GetCurrentProcessId();
    HANDLE raw = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) {
        win::UniqueHandle token(raw);
        facts.own_integrity = integrity_of(token.get()).value_or(SECURITY_MANDATORY_MEDIUM_RID);
    }
    facts.integrity = process_integrity(pid);
    return facts;
}

}  // namespace quillet
