#include "shell/webview2/page_background.hpp"

#include <fstream>
#include <iterator>
#include <string>

#include "core/json.hpp"
#include "core/json_depth.hpp"

namespace quillet::webview2 {

namespace {

constexpr char kSettingsFile[] = "settings-store.json";
// A settings file is a few hundred bytes; a larger one is not read for this.
constexpr std::size_t kMaxRead = 1024 * 1024;

}  // namespace

Rgb page_background(std::string_view settings_json) {
    const auto parsed = parse_json_depth_limited<Json>(settings_json);
    if (parsed.value.is_discarded() || !parsed.value.is_object()) return kLightBackground;
    const auto theme = parsed.value.find("theme");
    if (theme != parsed.value.end() && theme->is_string() && *theme == "dark") {
        return kDarkBackground;
    }
    return kLightBackground;
}

Rgb page_background_in(const std::filesystem::path& data_dir) {
    std::ifstream in(data_dir / kSettingsFile, std::ios::binary);
    if (!in) return kLightBackground;
    std::string text;
    text.resize(kMaxRead + 1);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxRead) return kLightBackground;
    return page_background(text);
}

}  // namespace quillet::webview2
