#pragma once

#include <string>

#include "shell/webview2/com.hpp"

namespace quillet::webview2 {

// The options the environment is created with: our browser arguments and the
// SDK's version as the compatible one. Hand-written: the SDK's own helper
// needs WRL, which mingw lacks.
ComPtr<ICoreWebView2EnvironmentOptions> make_environment_options(std::wstring arguments);

}  // namespace quillet::webview2
