#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace quillet::webview2 {

// The arguments quillet itself gives the browser process: Edge's text
// selection mini menu (and the PDF one) off.
inline constexpr wchar_t kOwnBrowserArguments[] = L"--disable-features=msWebOOUI,msPdfOOUI";

// Whether a command line (or a list of browser arguments) carries a switch
// that opens the browser to a debugger: a remote-debugging port, pipe or
// address, or developer tools opened by themselves. Switches are matched as
// Chromium reads them on Windows: "--", "-" or "/" first, any case, quoted
// or not.
bool has_debugging_switch(std::wstring_view command_line);

// `arguments` without its debugging switches, the others kept in order.
std::wstring without_debugging_switches(std::wstring_view arguments);

// Before the browser starts: the arguments the environment adds
// (WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS) lose their debugging switches, and
// a policy of this machine or user that adds any for this program
// (Software\Policies\Microsoft\Edge\WebView2\AdditionalBrowserArguments) is
// refused. Main thread, before the environment is created.
Result<void> guard_browser_arguments(const std::wstring& executable_name);

// After it started: the browser process's own command line, read back. Fails
// when it carries a debugging switch or cannot be read.
Result<void> check_browser_process(unsigned long process_id);

}  // namespace quillet::webview2
