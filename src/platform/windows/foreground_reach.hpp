#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "capture/focus.hpp"

namespace quillet {

// What decides whether our keys may go to the foreground window.
struct ForegroundFacts {
    std::wstring window_class;
    // The integrity level (the last RID of TokenIntegrityLevel) of the
    // window's process; nullopt when its token could not be read, which a
    // process with more rights than ours does to us.
    std::optional<DWORD> integrity;
    DWORD own_integrity = SECURITY_MANDATORY_MEDIUM_RID;
    bool own_process = false;
};

// Elevated above a console: keys that never arrive say nothing at all.
KeyBarrier key_barrier_of(const ForegroundFacts& facts);

// The foreground window's facts as the system gives them; nullopt without one.
std::optional<ForegroundFacts> foreground_facts();

}  // namespace quillet
