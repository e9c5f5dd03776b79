#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "services/autostart.hpp"

namespace quillet {

// Start at log-on: a value named after the product in the current user's
// SOFTWARE\Microsoft\Windows\CurrentVersion\Run key, whose data is the
// executable's quoted path; enabling also marks it enabled under
// ...\Explorer\StartupApproved\Run, and a mark the user turned off (an odd
// first byte) counts as disabled.
std::unique_ptr<Autostart> make_win32_autostart(std::string entry_name,
                                                std::filesystem::path executable);

inline constexpr wchar_t kRunKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr wchar_t kStartupApprovedKey[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

}  // namespace quillet
