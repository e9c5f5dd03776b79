#include "platform/gnome/gnome_custom_keybinding.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/portal/gio_ptr.hpp"

namespace quillet::gnome {

namespace {

constexpr const char* kMediaKeys = "org.gnome.settings-daemon.plugins.media-keys";
constexpr const char* kCustomKeybinding =
    "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";

using portal::ObjectPtr;

struct StrvFree {
    void operator()(gchar** strv) const noexcept { g_strfreev(strv); }
};
struct GFree {
    void operator()(gchar* text) const noexcept { g_free(text); }
};

bool schema_installed(const char* id) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (source == nullptr) return false;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, id, TRUE);
    if (schema == nullptr) return false;
    g_settings_schema_unref(schema);
    return true;
}

std::vector<std::string> listed_paths(GSettings* media_keys) {
    std::unique_ptr<gchar*, StrvFree> paths(g_settings_get_strv(media_keys, "custom-keybindings"));
    std::vector<std::string> out;
    for (gchar** p = paths.get(); p != nullptr && *p != nullptr; ++p) out.emplace_back(*p);
    return out;
}

void set_paths(GSettings* media_keys, const std::vector<std::string>& paths) {
    std::vector<const gchar*> raw;
    for (const auto& p : paths) raw.push_back(p.c_str());
    raw.push_back(nullptr);
    g_settings_set_strv(media_keys, "custom-keybindings", raw.data());
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(g_ascii_tolower(c)); });
    return text;
}

// "<Primary><Alt>E", "<Alt><Control>e"… all say Ctrl+Alt+E.
bool is_ctrl_alt_e(const std::string& accelerator) {
    const std::string a = lower(accelerator);
    const bool ctrl = a.find("<control>") != std::string::npos ||
                      a.find("<primary>") != std::string::npos ||
                      a.find("<ctrl>") != std::string::npos;
    const bool alt = a.find("<alt>") != std::string::npos;
    const bool others =
        a.find("<shift>") != std::string::npos || a.find("<super>") != std::string::npos;
    const auto last = a.rfind('>');
    const std::string letter = last == std::string::npos ? a : a.substr(last + 1);
    return ctrl && alt && !others && letter == "e";
}

}  // namespace

std::string gnome_trigger_command(const std::string& executable) {
    std::unique_ptr<gchar, GFree> quoted(g_shell_quote(executable.c_str()));
    return std::string(quoted.get()) + " --trigger";
}

bool gnome_keybinding_present() {
    if (!schema_installed(kMediaKeys)) return false;
    ObjectPtr<GSettings> media_keys(g_settings_new(kMediaKeys));
    const auto paths = listed_paths(media_keys.get());
    return std::find(paths.begin(), paths.end(), kGnomeKeybindingPath) != paths.end();
}

Result<void> write_gnome_keybinding(const std::string& command) {
    if (!schema_installed(kMediaKeys) || !schema_installed(kCustomKeybinding)) {
        return fail(
            "les réglages de raccourcis de GNOME (gnome-settings-daemon) ne sont pas "
            "installés");
    }
    ObjectPtr<GSettings> media_keys(g_settings_new(kMediaKeys));
    auto paths = listed_paths(media_keys.get());
    for (const auto& path : paths) {
        if (path == kGnomeKeybindingPath) continue;
        ObjectPtr<GSettings> other(g_settings_new_with_path(kCustomKeybinding, path.c_str()));
        std::unique_ptr<gchar, GFree> binding(g_settings_get_string(other.get(), "binding"));
        if (binding && is_ctrl_alt_e(binding.get())) {
            std::unique_ptr<gchar, GFree> name(g_settings_get_string(other.get(), "name"));
            return fail("le raccourci personnalisé « " + std::string(name ? name.get() : "") +
                        " » de GNOME prend déjà Ctrl+Alt+E : changez-le dans Paramètres → "
                        "Clavier");
        }
    }
    ObjectPtr<GSettings> ours(g_settings_new_with_path(kCustomKeybinding, kGnomeKeybindingPath));
    g_settings_set_string(ours.get(), "name", "quillet");
    g_settings_set_string(ours.get(), "command", command.c_str());
    g_settings_set_string(ours.get(), "binding", kGnomeKeybindingAccelerator);
    if (std::find(paths.begin(), paths.end(), kGnomeKeybindingPath) == paths.end()) {
        paths.emplace_back(kGnomeKeybindingPath);
        set_paths(media_keys.get(), paths);
    }
    g_settings_sync();
    return {};
}

Result<void> remove_gnome_keybinding() {
    if (!schema_installed(kMediaKeys) || !schema_installed(kCustomKeybinding)) {
        return fail(
            "les réglages de raccourcis de GNOME (gnome-settings-daemon) ne sont pas "
            "installés");
    }
    ObjectPtr<GSettings> media_keys(g_settings_new(kMediaKeys));
    auto paths = listed_paths(media_keys.get());
    std::erase(paths, std::string(kGnomeKeybindingPath));
    set_paths(media_keys.get(), paths);
    ObjectPtr<GSettings> ours(g_settings_new_with_path(kCustomKeybinding, kGnomeKeybindingPath));
    g_settings_reset(ours.get(), "name");
    g_settings_reset(ours.get(), "command");
    g_settings_reset(ours.get(), "binding");
    g_settings_sync();
    return {};
}

}  // namespace quillet::gnome
