#include "platform/linux/xdg_autostart.hpp"

#include <cstdlib>

#include "services/atomic_write.hpp"

namespace quillet {
namespace {

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

class XdgAutostart final : public Autostart {
public:
    XdgAutostart(std::shared_ptr<FileSystem> fs, std::filesystem::path dir,
                 std::string product_name, std::string executable)
        : fs_(std::move(fs)),
          dir_(std::move(dir)),
          file_(dir_ / (product_name + ".desktop")),
          product_name_(std::move(product_name)),
          executable_(std::move(executable)) {}

    Result<void> enable() override {
        if (auto made = fs_->create_dirs(dir_); !made) {
            return fail("Impossible d'activer le lancement au démarrage : " + made.error().message);
        }
        auto written = write_file_atomically(
            *fs_, file_, autostart_entry(product_name_, executable_), FileMode::Shared);
        if (!written) {
            return fail("Impossible d'activer le lancement au démarrage : " +
                        written.error().message);
        }
        return {};
    }

    Result<void> disable() override {
        if (auto removed = fs_->remove(file_); !removed) {
            return fail("Impossible de désactiver le lancement au démarrage : " +
                        removed.error().message);
        }
        return {};
    }

    Result<bool> is_enabled() override {
        auto text = fs_->read_file(file_);
        if (!text) {
            return fail("Impossible de lire l'entrée de démarrage : " + text.error().message);
        }
        return text->has_value() && entry_is_turned_on(**text);
    }

private:
    std::shared_ptr<FileSystem> fs_;
    std::filesystem::path dir_;
    std::filesystem::path file_;
    std::string product_name_;
    std::string executable_;
};

}  // namespace

std::string quote_exec_argument(std::string_view argument) {
    // Inside double quotes, '"', '`', '$' and '\' take a backslash…
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    quoted += '"';
    // …then the value is a string value: backslashes doubled, control
    // characters escaped, and '%' doubled so that it is no field code.
    std::string value;
    for (char c : quoted) {
        switch (c) {
            case '\\':
                value += "\\\\";
                break;
            case '\n':
                value += "\\n";
                break;
            case '\t':
                value += "\\t";
                break;
            case '\r':
                value += "\\r";
                break;
            case '%':
                value += "%%";
                break;
            default:
                value += c;
        }
    }
    return value;
}

std::string autostart_entry(std::string_view product_name, std::string_view executable) {
    std::string text = "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Version=1.0\n";
    text += "Name=" + std::string(product_name) + "\n";
    text += "Exec=" + quote_exec_argument(executable) + "\n";
    text += "Terminal=false\n";
    text += "X-GNOME-Autostart-enabled=true\n";
    return text;
}

bool entry_is_turned_on(std::string_view text) {
    bool in_main_group = false;
    bool turned_on = true;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = trim(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        if (line.front() == '[') {
            in_main_group = line == "[Desktop Entry]";
            continue;
        }
        const auto equals = line.find('=');
        if (!in_main_group || equals == std::string_view::npos) {
            continue;
        }
        const std::string_view key = trim(line.substr(0, equals));
        const std::string_view value = trim(line.substr(equals + 1));
        if ((key == "Hidden" && value == "true") ||
            (key == "X-GNOME-Autostart-enabled" && value == "false")) {
            turned_on = false;
        }
    }
    return turned_on;
}

std::filesystem::path xdg_autostart_dir() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/') {
        return std::filesystem::path(config) / "autostart";
    }
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home != nullptr ? home : "") / ".config" / "autostart";
}

std::unique_ptr<Autostart> make_xdg_autostart(std::shared_ptr<FileSystem> fs,
                                              std::filesystem::path dir, std::string product_name,
                                              std::string executable) {
    return std::make_unique<XdgAutostart>(std::move(fs), std::move(dir), std::move(product_name),
                                          std::move(executable));
}

}  // namespace quillet
