#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace quillet::win {

// UTF-8 <-> UTF-16 at the Win32 boundary. Invalid input becomes U+FFFD.
std::wstring to_wide(std::string_view utf8);
std::string to_utf8(std::wstring_view utf16);

// "<what>: <the system's message> (error <code>)", in the system's words.
std::string system_error(std::string_view what, DWORD code = GetLastError());

}  // namespace quillet::win
