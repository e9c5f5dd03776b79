#pragma once

#include <string>

#include "platform/windows/handles.hpp"

namespace quillet::win {

// One running copy per user session: a named mutex. A second copy finds the
// first's window (by its class name), brings it forward, and is told to
// exit.
struct SingleInstance {
    UniqueHandle mutex;
    bool first = false;
};

SingleInstance claim_single_instance(const std::wstring& name, const wchar_t* window_class);

}  // namespace quillet::win
