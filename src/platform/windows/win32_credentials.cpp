#include "platform/windows/win32_credentials.hpp"

#include <windows.h>

#include <wincred.h>

#include "platform/windows/wide.hpp"

namespace quillet {

namespace {

struct CredentialDeleter {
    void operator()(CREDENTIALW* credential) const { CredFree(credential); }
};

class Win32Credentials final : public Credentials {
public:
    explicit Win32Credentials(std::wstring target) : target_(std::move(target)) {}

    Result<std::optional<std::string>> read() override {
        CREDENTIALW* raw = nullptr;
        if (!CredReadW(target_.c_str(), CRED_TYPE_GENERIC, 0, &raw)) {
            const DWORD code = GetLastError();
            if (code == ERROR_NOT_FOUND) return std::optional<std::string>();
            return fail(
                win::system_error("lecture de la clé dans le gestionnaire d'identification", code));
        }
        std::unique_ptr<CREDENTIALW, CredentialDeleter> credential(raw);
        // The blob holds the key's UTF-8 bytes.
        return std::optional<std::string>(
            std::string(reinterpret_cast<const char*>(credential->CredentialBlob),
                        credential->CredentialBlobSize));
    }

    Result<void> write(std::string_view key) override {
        std::string blob(key);
        CREDENTIALW credential{};
        credential.Type = CRED_TYPE_GENERIC;
        credential.TargetName = target_.data();
        credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
        credential.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
        credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
        std::wstring user = L"quillet";
        credential.UserName = user.data();
        const bool written = CredWriteW(&credential, 0) != 0;
        const DWORD code = GetLastError();
        SecureZeroMemory(blob.data(), blob.size());
        if (!written) {
            return fail(win::system_error(
                "écriture de la clé dans le gestionnaire d'identification", code));
        }
        return {};
    }

    Result<void> remove() override {
        if (!CredDeleteW(target_.c_str(), CRED_TYPE_GENERIC, 0) &&
            GetLastError() != ERROR_NOT_FOUND) {
            return fail(
                win::system_error("suppression de la clé du gestionnaire d'identification"));
        }
        return {};
    }

private:
    std::wstring target_;
};

}  // namespace

std::unique_ptr<Credentials> make_win32_credentials(const std::string& identifier) {
    return std::make_unique<Win32Credentials>(win::to_wide(identifier + "/openai-api-key"));
}

std::unique_ptr<Credentials> make_win32_endpoint_credentials(const std::string& identifier,
                                                             const std::string& origin) {
    return std::make_unique<Win32Credentials>(win::to_wide(identifier + "/api-key/" + origin));
}

}  // namespace quillet
