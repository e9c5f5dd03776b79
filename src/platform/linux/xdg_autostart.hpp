#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "services/autostart.hpp"
#include "services/file_system.hpp"

namespace quillet {

// One argument of a desktop entry's Exec key, quoted as the Desktop Entry
// format requires (double quotes, then the escapes of a string value).
std::string quote_exec_argument(std::string_view argument);

// The content of the autostart entry that starts `executable` with no arguments.
std::string autostart_entry(std::string_view product_name, std::string_view executable);

// Whether an entry's text says it is turned on: not Hidden=true and not
// X-GNOME-Autostart-enabled=false in its [Desktop Entry] group.
bool entry_is_turned_on(std::string_view text);

// The XDG autostart folder: $XDG_CONFIG_HOME/autostart, or ~/.config/autostart.
std::filesystem::path xdg_autostart_dir();

// Autostart as an XDG autostart entry "<product_name>.desktop" in `dir`.
std::unique_ptr<Autostart> make_xdg_autostart(std::shared_ptr<FileSystem> fs,
                                              std::filesystem::path dir, std::string product_name,
                                              std::string executable);

}  // namespace quillet
