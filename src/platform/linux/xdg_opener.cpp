#include "platform/linux/xdg_opener.hpp"

#include <glib.h>

#include <string>

namespace quillet {
namespace {

struct GErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};

class XdgOpener final : public Opener {
public:
    Result<void> open_url(std::string_view url) override {
        if (auto ok = check_openable_url(url); !ok) {
            return ok;
        }
        std::string program = "xdg-open";
        std::string argument(url);
        gchar* argv[] = {program.data(), argument.data(), nullptr};
        GError* raw = nullptr;
        // Without G_SPAWN_DO_NOT_REAP_CHILD GLib goes through an intermediate
        // child, so no zombie is left behind and nothing waits for the browser.
        const gboolean started = g_spawn_async(
            nullptr, argv, nullptr,
            static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                     G_SPAWN_STDERR_TO_DEV_NULL),
            nullptr, nullptr, nullptr, &raw);
        std::unique_ptr<GError, GErrorDeleter> error(raw);
        if (!started) {
            return fail("Impossible d'ouvrir l'adresse : " +
                        std::string(error ? error->message : "xdg-open introuvable"));
        }
        return {};
    }
};

}  // namespace

std::unique_ptr<Opener> make_xdg_opener() { return std::make_unique<XdgOpener>(); }

}  // namespace quillet
