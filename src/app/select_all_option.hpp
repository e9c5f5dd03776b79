#pragma once

#include "core/json.hpp"

namespace quillet {

struct App;

inline constexpr const char* kSettingsStorePath = "settings-store.json";
inline constexpr const char* kSelectAllKey = "selectAllBeforeRewrite";

// The current value of `selectAllBeforeRewrite` in the shared in-memory
// settings store (what the page last set, saved or not); null when the key
// is missing or the store cannot be opened. Main thread.
Json read_select_all_option(App& app);

}  // namespace quillet
