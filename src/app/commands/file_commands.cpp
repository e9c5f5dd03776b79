#include "app/commands/service_command_groups.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "app/app.hpp"
#include "app/commands/command_replies.hpp"
#include "app/config.hpp"
#include "app/permission_table.hpp"
#include "services/save_dialog.hpp"
#include "services/text_files.hpp"

namespace quillet {

namespace {

constexpr std::size_t kMaxFilters = 8;
constexpr std::size_t kMaxExtensions = 16;

bool is_extension(const std::string& text) {
    return !text.empty() && text.size() <= 16 && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

Result<SaveDialogOptions> save_dialog_args(const Json& args) {
    constexpr std::string_view command = "dialog.save";
    SaveDialogOptions options;
    auto default_path = optional_string_arg(args, "defaultPath", command);
    if (!default_path) {
        return tl::unexpected(default_path.error());
    }
    if (*default_path) {
        // Only a file name is proposed: the user picks the folder.
        const std::string& path = **default_path;
        const auto slash = path.find_last_of("/\\");
        std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        if (name == "." || name == ".." || name.size() > 255 ||
            name.find('\0') != std::string::npos) {
            name.clear();
        }
        options.suggested_name = std::move(name);
    }
    if (const auto filters = args.find("filters"); filters != args.end() && !filters->is_null()) {
        const auto bad = [&] {
            return fail(arg_problem("filters", command,
                                    "expected a list of {name, extensions} with plain extensions"));
        };
        if (!filters->is_array() || filters->size() > kMaxFilters) {
            return bad();
        }
        for (const auto& filter : *filters) {
            if (!filter.is_object() || !filter.contains("name") || !filter["name"].is_string() ||
                !filter.contains("extensions") || !filter["extensions"].is_array() ||
                filter["extensions"].size() > kMaxExtensions ||
                filter["name"].get_ref<const std::string&>().size() > 64) {
                return bad();
            }
            FileFilter parsed{filter["name"].get<std::string>(), {}};
            for (const auto& extension : filter["extensions"]) {
                if (!extension.is_string() || !is_extension(extension.get<std::string>())) {
                    return bad();
                }
                parsed.extensions.push_back(extension.get<std::string>());
            }
            options.filters.push_back(std::move(parsed));
        }
    }
    return options;
}

}  // namespace

void register_file_commands(Router& router, App& app, ServiceWorkers& workers) {
    if (app.services.dialog) {
        add_service_command(
            router, app.config, "dialog.save", [&app](const Json& args, Reply reply) {
                auto options = save_dialog_args(args);
                if (!options) {
                    reply(tl::unexpected(options.error()));
                    return;
                }
                app.services.dialog->ask_save_path(
                    std::move(*options),
                    [&app, reply = std::move(reply)](Result<std::optional<std::string>> chosen) {
                        if (!chosen) {
                            reply(tl::unexpected(chosen.error()));
                            return;
                        }
                        if (!*chosen) {
                            reply(Json(nullptr));
                            return;
                        }
                        if (app.services.files) {
                            app.services.files->allow(**chosen);
                        }
                        reply(Json(**chosen));
                    });
            });
    }
    if (app.services.files) {
        add_service_command(
            router, app.config, "fs.write_text_file",
            [&app, &workers](const Json& args, Reply reply) {
                auto path = string_arg(args, "path", "fs.write_text_file");
                auto contents = string_arg(args, "contents", "fs.write_text_file");
                if (!path || !contents) {
                    reply(tl::unexpected(!path ? path.error() : contents.error()));
                    return;
                }
                reply_from(app, workers.blocking(), std::move(reply),
                           [&app, path = std::move(*path), contents = std::move(*contents)] {
                               return null_or_error(app.services.files->write_text(path, contents));
                           });
            });
    }
}

}  // namespace quillet
