#pragma once

#include <string>

namespace quillet::webview2 {

// The message the user reads when the window cannot be shown: what is
// missing (French, from Loader::Missing) and where to get it.
std::wstring missing_runtime_text(const std::wstring& what);

// Shows it in a message box titled with the product name; returns once the
// user closed it. Main thread.
void show_missing_runtime(const std::wstring& product, const std::wstring& what);

}  // namespace quillet::webview2
