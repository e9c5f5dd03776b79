#include "app/permission_table.hpp"

#include <algorithm>
#include <array>

#include "app/config.hpp"

namespace quillet {

namespace {

using enum Permission::Access;

constexpr std::array kTable{
    // The shell's own information.
    PermissionRow{"app.info", Allowed},
    // Opener: its own rule decides which addresses open.
    PermissionRow{"opener.open_url", Allowed},
    PermissionRow{"opener.open_path", Denied},
    PermissionRow{"opener.reveal_item_in_dir", Denied},
    // HTTP: only under the OpenAI origin.
    PermissionRow{"http.fetch", Allowed, true},
    PermissionRow{"http.read_body", Allowed},
    PermissionRow{"http.cancel", Allowed},
    // Dialogs: the save dialog only.
    PermissionRow{"dialog.save", Allowed},
    PermissionRow{"dialog.open", Denied},
    PermissionRow{"dialog.message", Denied},
    PermissionRow{"dialog.ask", Denied},
    PermissionRow{"dialog.confirm", Denied},
    // Files: writing a text file only (at a path the save dialog gave).
    PermissionRow{"fs.write_text_file", Allowed},
    PermissionRow{"fs.read_text_file", Denied},
    PermissionRow{"fs.read_file", Denied},
    PermissionRow{"fs.read_dir", Denied},
    PermissionRow{"fs.write_file", Denied},
    PermissionRow{"fs.remove", Denied},
    PermissionRow{"fs.rename", Denied},
    // Clipboard: the host's own (capture, paste); the page never needs it, and
    // any script it ran could read whatever the user copied.
    PermissionRow{"clipboard.read_text", Denied},
    PermissionRow{"clipboard.write_text", Denied},
    // Key-value stores: every operation.
    PermissionRow{"store.load", Allowed},
    PermissionRow{"store.get", Allowed},
    PermissionRow{"store.set", Allowed},
    PermissionRow{"store.has", Allowed},
    PermissionRow{"store.delete", Allowed},
    PermissionRow{"store.keys", Allowed},
    PermissionRow{"store.values", Allowed},
    PermissionRow{"store.entries", Allowed},
    PermissionRow{"store.length", Allowed},
    PermissionRow{"store.clear", Allowed},
    PermissionRow{"store.reset", Allowed},
    PermissionRow{"store.reload", Allowed},
    PermissionRow{"store.save", Allowed},
    // The API server in use: read it, or ask the user (a native dialog) to change it.
    PermissionRow{"endpoint.get", Allowed},
    PermissionRow{"endpoint.set", Allowed},
    // The API key of the server in use, in the credential store.
    PermissionRow{"credentials.get_api_key", Allowed},
    PermissionRow{"credentials.set_api_key", Allowed},
    PermissionRow{"credentials.delete_api_key", Allowed},
    // Process: restart only.
    PermissionRow{"process.restart", Allowed},
    PermissionRow{"process.exit", Denied},
    // Start at log-on.
    PermissionRow{"autostart.enable", Allowed},
    PermissionRow{"autostart.disable", Allowed},
    PermissionRow{"autostart.is_enabled", Allowed},
    // What the desktop lets quillet do (settings diagnostics).
    PermissionRow{"desktop.capabilities", Allowed},
    // The desktop's own keybinding to `quillet --trigger` (GNOME), on a click.
    PermissionRow{"desktop.set_keybinding", Allowed},
    PermissionRow{"desktop.remove_keybinding", Allowed},
    // Updates.
    PermissionRow{"updater.check", Allowed},
    PermissionRow{"updater.download", Allowed},
    PermissionRow{"updater.install", Allowed},
    PermissionRow{"updater.download_and_install", Allowed},
};

Result<void> check_http_url(const Json& args, const Origin& allowed) {
    const auto url = args.find("url");
    if (url == args.end() || !url->is_string()) return fail("`url` must be a string");
    const auto origin = parse_origin(url->get_ref<const std::string&>());
    if (!origin) return fail("url " + origin.error().message);
    if (*origin != allowed) return fail("url is outside the allowed scope " + allowed.serialize());
    return {};
}

}  // namespace

std::span<const PermissionRow> permission_table() { return kTable; }

Permission permission_for(std::string_view command, const AppConfig& config) {
    const auto row = std::find_if(kTable.begin(), kTable.end(), [command](const PermissionRow& r) {
        return r.command == command;
    });
    if (row == kTable.end() || row->access != Allowed) return Permission::denied();
    if (row->http_url_scope) {
        // The origin in use when the call arrives, not the one at start-up.
        return Permission::scoped(
            [endpoint = config.endpoint, openai = config.openai_origin](const Json& args) {
                return check_http_url(args, endpoint ? endpoint->active() : openai);
            });
    }
    return Permission::allowed();
}

void add_service_command(Router& router, const AppConfig& config, std::string command,
                         Handler handler) {
    auto permission = permission_for(command, config);
    router.add(std::move(command), std::move(permission), std::move(handler));
}

}  // namespace quillet
