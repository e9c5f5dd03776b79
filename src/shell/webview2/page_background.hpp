#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace quillet::webview2 {

struct Rgb {
    std::uint8_t red;
    std::uint8_t green;
    std::uint8_t blue;
    bool operator==(const Rgb&) const = default;
};

// The page's background in each theme (ui/style/app.css, --color-bg).
inline constexpr Rgb kLightBackground{0xfa, 0xfa, 0xf9};
inline constexpr Rgb kDarkBackground{0x1c, 0x19, 0x17};

// The colour the view shows before the page draws: the theme saved in the
// settings file's text, light when it says nothing usable.
Rgb page_background(std::string_view settings_json);

// The same from the settings file in `data_dir` (missing or unreadable: light).
Rgb page_background_in(const std::filesystem::path& data_dir);

}  // namespace quillet::webview2
