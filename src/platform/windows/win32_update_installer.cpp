#include "platform/windows/win32_update_installer.hpp"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <system_error>

#include "platform/windows/handles.hpp"
#include "platform/windows/wide.hpp"

namespace quillet {
namespace {

constexpr std::size_t kHeaderBytes = 4096;
constexpr std::uint16_t kExecutableImage = 0x0002;  // IMAGE_FILE_EXECUTABLE_IMAGE
constexpr std::uint16_t kDll = 0x2000;              // IMAGE_FILE_DLL

// The COFF machine of a PE executable (not a DLL), or 0.
std::uint16_t pe_machine(std::span<const std::uint8_t> bytes) {
    auto u16 = [&](std::size_t at) {
        return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
    };
    if (bytes.size() < 0x40 || bytes[0] != 'M' || bytes[1] != 'Z') return 0;
    const std::uint32_t pe =
        static_cast<std::uint32_t>(u16(0x3c)) | (static_cast<std::uint32_t>(u16(0x3e)) << 16);
    if (pe > bytes.size() || bytes.size() - pe < 24) return 0;
    if (std::memcmp(bytes.data() + pe, "PE\0\0", 4) != 0) return 0;
    const std::uint16_t characteristics = u16(pe + 22);
    if ((characteristics & kExecutableImage) == 0 || (characteristics & kDll) != 0) return 0;
    return u16(pe + 4);
}

Result<std::vector<std::uint8_t>> read_header(const std::filesystem::path& path) {
    win::UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return fail("exécutable installé introuvable");
    std::vector<std::uint8_t> header(kHeaderBytes);
    DWORD read = 0;
    if (!ReadFile(file.get(), header.data(), static_cast<DWORD>(header.size()), &read, nullptr)) {
        return fail("lecture de l'exécutable installé impossible");
    }
    header.resize(read);
    return header;
}

std::wstring random_suffix() {
    static constexpr wchar_t kDigits[] = L"0123456789abcdef";
    std::random_device device;
    std::wstring out;
    for (int i = 0; i < 12; ++i) out += kDigits[device() % 16];
    return out;
}

std::string last_error(std::string_view step) { return win::system_error(step); }

// An antivirus scanner opens a new or running executable for a moment and
// holds it without sharing its deletion: a rename then fails with one of these.
bool held_by_another_program(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
           error == ERROR_LOCK_VIOLATION;
}

// Renames `from` to `to`, tried again for about 8 s while another program
// holds either. Worker thread. On failure, GetLastError() is the last error.
bool rename_patiently(const std::filesystem::path& from, const std::filesystem::path& to) {
    constexpr int kAttempts = 25;
    for (int attempt = 1;; ++attempt) {
        if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
        const DWORD error = GetLastError();
        if (attempt == kAttempts || !held_by_another_program(error)) {
            SetLastError(error);
            return false;
        }
        Sleep(static_cast<DWORD>(std::min(50 * attempt, 400)));
    }
}

class Win32ExecutableInstaller final : public UpdateInstaller {
public:
    explicit Win32ExecutableInstaller(std::filesystem::path target) : target_(std::move(target)) {}

    Result<void> install(std::span<const std::uint8_t> package) override {
        auto header = read_header(target_);
        if (!header) return tl::unexpected(header.error());
        const std::uint16_t machine = pe_machine(*header);
        if (machine == 0 || pe_machine(package) != machine) {
            return fail("le paquet n'est pas un exécutable pour ce système");
        }

        const std::filesystem::path dir = target_.parent_path();
        const std::wstring name = target_.filename().wstring();
        const std::filesystem::path fresh = dir / (L"." + name + L".update-" + random_suffix());
        const std::filesystem::path aside = dir / (L"." + name + L".old-" + random_suffix());

        if (auto written = write_new(fresh, package); !written) {
            DeleteFileW(fresh.c_str());
            return written;
        }
        if (!rename_patiently(target_, aside)) {
            const std::string why = last_error("mise de côté de l'exécutable installé");
            DeleteFileW(fresh.c_str());
            return fail(why);
        }
        if (!rename_patiently(fresh, target_)) {
            const std::string why = last_error("remplacement de l'exécutable");
            // Back as it was; the folder never stays without its program: a
            // copy of it when even the name cannot be given back.
            if (!rename_patiently(aside, target_)) {
                CopyFileW(aside.c_str(), target_.c_str(), TRUE);
            }
            DeleteFileW(fresh.c_str());
            return fail(why);
        }
        // The old program is still running from its new name; the next start
        // removes it.
        return {};
    }

private:
    static Result<void> write_new(const std::filesystem::path& path,
                                  std::span<const std::uint8_t> package) {
        win::UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) return fail(last_error("création du nouvel exécutable"));
        std::size_t written = 0;
        while (written < package.size()) {
            const DWORD part =
                static_cast<DWORD>(std::min<std::size_t>(package.size() - written, 1u << 20));
            DWORD n = 0;
            if (!WriteFile(file.get(), package.data() + written, part, &n, nullptr) || n == 0) {
                return fail(last_error("écriture du nouvel exécutable"));
            }
            written += n;
        }
        if (!FlushFileBuffers(file.get())) return fail(last_error("écriture sur disque"));
        if (!file.close()) return fail(last_error("fermeture du nouvel exécutable"));
        return {};
    }

    std::filesystem::path target_;
};

}  // namespace

std::unique_ptr<UpdateInstaller> make_win32_executable_installer(std::filesystem::path target) {
    return std::make_unique<Win32ExecutableInstaller>(std::move(target));
}

void remove_update_leftovers(const std::filesystem::path& target) {
    const std::wstring prefix = L"." + target.filename().wstring() + L".";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(target.parent_path(), error)) {
        const std::wstring name = entry.path().filename().wstring();
        if (!name.starts_with(prefix)) continue;
        const std::wstring rest = name.substr(prefix.size());
        // Programs set aside, and new files a crash left half-written.
        if (rest.starts_with(L"old-") || rest.starts_with(L"update-")) {
            DeleteFileW(entry.path().c_str());
        }
    }
}

}  // namespace quillet
