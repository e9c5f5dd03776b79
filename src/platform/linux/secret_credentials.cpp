#include "platform/linux/secret_credentials.hpp"

#include <libsecret/secret.h>
#include <string.h>

namespace quillet {
namespace {

struct GErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorHandle = std::unique_ptr<GError, GErrorDeleter>;

struct SecretDeleter {
    void operator()(gchar* secret) const { secret_password_free(secret); }
};
using SecretText = std::unique_ptr<gchar, SecretDeleter>;

constexpr const char* kAccountAttribute = "account";
constexpr const char* kAccount = "openai-api-key";
constexpr const char* kLabel = "quillet : clé API OpenAI";

// No Secret Service on the session bus, or no session bus at all.
bool is_unreachable(const GError* error) {
    if (error->domain == G_DBUS_ERROR) {
        return error->code == G_DBUS_ERROR_SERVICE_UNKNOWN ||
               error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
               error->code == G_DBUS_ERROR_NO_SERVER ||
               error->code == G_DBUS_ERROR_SPAWN_EXEC_FAILED ||
               error->code == G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND ||
               error->code == G_DBUS_ERROR_SPAWN_SERVICE_INVALID ||
               error->code == G_DBUS_ERROR_SPAWN_FAILED ||
               error->code == G_DBUS_ERROR_SPAWN_CHILD_EXITED ||
               error->code == G_DBUS_ERROR_FILE_NOT_FOUND ||
               error->code == G_DBUS_ERROR_DISCONNECTED;
    }
    // Connecting to a bus that is not there.
    return error->domain == G_IO_ERROR &&
           (error->code == G_IO_ERROR_NOT_FOUND || error->code == G_IO_ERROR_CONNECTION_REFUSED ||
            error->code == G_IO_ERROR_FAILED || error->code == G_IO_ERROR_CLOSED);
}

class SecretCredentials final : public Credentials {
public:
    explicit SecretCredentials(std::string identifier) : name_(std::move(identifier)) {
        schema_.name = name_.c_str();
        schema_.flags = SECRET_SCHEMA_NONE;
        schema_.attributes[0].name = kAccountAttribute;
        schema_.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    }

    Result<std::optional<std::string>> read() override {
        GError* raw = nullptr;
        SecretText secret(secret_password_lookup_sync(&schema_, nullptr, &raw, kAccountAttribute,
                                                      kAccount, nullptr));
        ErrorHandle error(raw);
        if (error) {
            if (is_unreachable(error.get())) {
                return std::optional<std::string>();
            }
            return fail("Impossible de lire la clé API dans le trousseau : " +
                        std::string(error->message));
        }
        if (!secret) {
            return std::optional<std::string>();
        }
        return std::optional<std::string>(secret.get());
    }

    Result<void> write(std::string_view key) override {
        std::string text(key);
        GError* raw = nullptr;
        const gboolean stored =
            secret_password_store_sync(&schema_, SECRET_COLLECTION_DEFAULT, kLabel, text.c_str(),
                                       nullptr, &raw, kAccountAttribute, kAccount, nullptr);
        explicit_bzero(text.data(), text.size());
        ErrorHandle error(raw);
        if (error && is_unreachable(error.get())) {
            return fail(
                "Impossible d'enregistrer la clé API : aucun trousseau de clés (Secret Service) "
                "n'est disponible sur cette session. La clé n'a été enregistrée nulle part.");
        }
        if (error || !stored) {
            return fail("Impossible d'enregistrer la clé API dans le trousseau : " +
                        std::string(error ? error->message : "refus du trousseau"));
        }
        return {};
    }

    Result<void> remove() override {
        GError* raw = nullptr;
        secret_password_clear_sync(&schema_, nullptr, &raw, kAccountAttribute, kAccount, nullptr);
        ErrorHandle error(raw);
        if (error && !is_unreachable(error.get())) {
            return fail("Impossible de supprimer la clé API du trousseau : " +
                        std::string(error->message));
        }
        return {};
    }

private:
    std::string name_;
    SecretSchema schema_{};
};

}  // namespace

std::unique_ptr<Credentials> make_secret_credentials(std::string identifier) {
    return std::make_unique<SecretCredentials>(std::move(identifier));
}

}  // namespace quillet
