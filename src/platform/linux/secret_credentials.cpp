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
constexpr const char* kOriginAttribute = "origin";
constexpr const char* kAccount = "api-key";
// The form of earlier versions: OpenAI's key, no origin.
constexpr const char* kLegacyAccount = "openai-api-key";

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

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using CancellableRef = std::unique_ptr<GCancellable, ObjectUnref>;

class SecretCredentials final : public Credentials {
public:
    SecretCredentials(std::string identifier, std::string origin, bool openai,
                      GCancellable* cancellable)
        : name_(std::move(identifier)),
          origin_(std::move(origin)),
          openai_(openai),
          cancellable_(cancellable != nullptr ? G_CANCELLABLE(g_object_ref(cancellable))
                                              : nullptr) {
        schema_.name = name_.c_str();
        schema_.flags = SECRET_SCHEMA_NONE;
        schema_.attributes[0].name = kAccountAttribute;
        schema_.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        schema_.attributes[1].name = kOriginAttribute;
        schema_.attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        label_ = openai_ ? "quillet : clé API OpenAI" : "quillet : clé API de " + origin_;
    }

    Result<std::optional<std::string>> read() override {
        auto key = lookup(kAccount);
        if (!key || *key || !openai_) return key;
        // A key stored by an earlier version: give it its origin, then drop the old item.
        auto legacy = lookup(kLegacyAccount);
        if (!legacy || !*legacy) return legacy;
        if (auto moved = write(**legacy); !moved) return tl::unexpected(moved.error());
        return legacy;
    }

    Result<void> write(std::string_view key) override {
        std::string text(key);
        GError* raw = nullptr;
        const gboolean stored = secret_password_store_sync(
            &schema_, SECRET_COLLECTION_DEFAULT, label_.c_str(), text.c_str(), cancellable_.get(),
            &raw, kAccountAttribute, kAccount, kOriginAttribute, origin_.c_str(), nullptr);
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
        // The old item would otherwise come back after a deletion.
        return openai_ ? clear_legacy() : Result<void>{};
    }

    Result<void> remove() override {
        GError* raw = nullptr;
        secret_password_clear_sync(&schema_, cancellable_.get(), &raw, kAccountAttribute, kAccount,
                                   kOriginAttribute, origin_.c_str(), nullptr);
        ErrorHandle error(raw);
        if (error && !is_unreachable(error.get())) {
            return fail("Impossible de supprimer la clé API du trousseau : " +
                        std::string(error->message));
        }
        return openai_ ? clear_legacy() : Result<void>{};
    }

private:
    // The item of `account` (with this origin, except for the legacy form).
    Result<std::optional<std::string>> lookup(const char* account) {
        GError* raw = nullptr;
        const bool legacy = std::string_view(account) == kLegacyAccount;
        GCancellable* cancellable = cancellable_.get();
        SecretText secret(legacy ? secret_password_lookup_sync(&schema_, cancellable, &raw,
                                                               kAccountAttribute, account, nullptr)
                                 : secret_password_lookup_sync(
                                       &schema_, cancellable, &raw, kAccountAttribute, account,
                                       kOriginAttribute, origin_.c_str(), nullptr));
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

    Result<void> clear_legacy() {
        GError* raw = nullptr;
        secret_password_clear_sync(&schema_, cancellable_.get(), &raw, kAccountAttribute,
                                   kLegacyAccount, nullptr);
        ErrorHandle error(raw);
        if (error && !is_unreachable(error.get())) {
            return fail("Impossible de supprimer l'ancienne clé API du trousseau : " +
                        std::string(error->message));
        }
        return {};
    }

    std::string name_;
    std::string origin_;
    bool openai_;
    std::string label_;
    SecretSchema schema_{};
    CancellableRef cancellable_;
};

}  // namespace

std::unique_ptr<Credentials> make_secret_credentials(std::string identifier, std::string origin,
                                                     bool openai, GCancellable* cancellable) {
    return std::make_unique<SecretCredentials>(std::move(identifier), std::move(origin), openai,
                                               cancellable);
}

}  // namespace quillet
