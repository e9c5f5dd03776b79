#include "platform/linux/update_installer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>

namespace quillet {
namespace {

// e_ident (magic, class, byte order, version) and e_machine of an ELF header.
constexpr std::size_t kIdentBytes = 7;
constexpr std::size_t kMachineOffset = 18;
constexpr std::size_t kHeaderBytes = 20;

std::string errno_text(int error) { return std::strerror(error); }

Result<std::array<std::uint8_t, kHeaderBytes>> read_header(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail("lecture de l'exécutable installé (" + errno_text(errno) + ")");
    std::array<std::uint8_t, kHeaderBytes> header{};
    std::size_t got = 0;
    while (got < header.size()) {
        ssize_t n = ::read(fd, header.data() + got, header.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (got < header.size()) return fail("l'exécutable installé est illisible");
    return header;
}

bool same_kind_of_executable(const std::array<std::uint8_t, kHeaderBytes>& installed,
                             std::span<const std::uint8_t> package) {
    static constexpr std::uint8_t kMagic[] = {0x7f, 'E', 'L', 'F'};
    if (package.size() < kHeaderBytes) return false;
    if (std::memcmp(package.data(), kMagic, sizeof kMagic) != 0) return false;
    return std::memcmp(package.data(), installed.data(), kIdentBytes) == 0 &&
           std::memcmp(package.data() + kMachineOffset, installed.data() + kMachineOffset, 2) == 0;
}

std::string random_suffix() {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::random_device device;
    std::string out;
    for (int i = 0; i < 12; ++i) out += kDigits[device() % 16];
    return out;
}

class ExecutableInstaller final : public UpdateInstaller {
public:
    ExecutableInstaller(std::filesystem::path target, InstallSysCalls sys)
        : target_(std::move(target)), sys_(std::move(sys)) {}

    Result<void> install(std::span<const std::uint8_t> package) override {
        struct stat info {};
        if (::stat(target_.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            return fail("exécutable installé introuvable");
        }
        auto header = read_header(target_);
        if (!header) return tl::unexpected(header.error());
        if (!same_kind_of_executable(*header, package)) {
            return fail("le paquet n'est pas un exécutable pour ce système");
        }

        const std::filesystem::path dir = target_.parent_path();
        const std::filesystem::path temp =
            dir / ("." + target_.filename().string() + ".update-" + random_suffix());
        int fd = sys_.open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                           S_IRUSR | S_IWUSR);
        if (fd < 0) return fail("création du nouvel exécutable (" + errno_text(errno) + ")");

        auto abandon = [&](const std::string& step, int error, bool open) -> Result<void> {
            if (open) (void)sys_.close(fd);
            (void)sys_.unlink(temp.c_str());
            return fail(step + " (" + errno_text(error) + ")");
        };

        std::size_t written = 0;
        while (written < package.size()) {
            ssize_t n = sys_.write(fd, package.data() + written, package.size() - written);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return abandon("écriture du nouvel exécutable", n < 0 ? errno : EIO, true);
            written += static_cast<std::size_t>(n);
        }
        // Permissions first, so that the flush below covers them too.
        if (sys_.fchmod(fd, info.st_mode & 07777) != 0) {
            return abandon("droits du nouvel exécutable", errno, true);
        }
        if (sys_.fsync(fd) != 0) return abandon("écriture sur disque", errno, true);
        if (sys_.close(fd) != 0) return abandon("fermeture du nouvel exécutable", errno, false);
        if (sys_.rename(temp.c_str(), target_.c_str()) != 0) {
            return abandon("remplacement de l'exécutable", errno, false);
        }

        // The rename is done; make it durable.
        int dir_fd = sys_.open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
        if (dir_fd < 0) return fail("dossier de l'exécutable (" + errno_text(errno) + ")");
        int synced = sys_.fsync(dir_fd);
        int sync_error = errno;
        (void)sys_.close(dir_fd);
        if (synced != 0)
            return fail("écriture du dossier sur disque (" + errno_text(sync_error) + ")");
        return {};
    }

private:
    std::filesystem::path target_;
    InstallSysCalls sys_;
};

}  // namespace

InstallSysCalls real_install_syscalls() {
    return InstallSysCalls{
        [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
        [](int fd, const void* data, size_t size) { return ::write(fd, data, size); },
        [](int fd, mode_t mode) { return ::fchmod(fd, mode); },
        [](int fd) { return ::fsync(fd); },
        [](int fd) { return ::close(fd); },
        [](const char* from, const char* to) { return ::rename(from, to); },
        [](const char* path) { return ::unlink(path); },
    };
}

std::unique_ptr<UpdateInstaller> make_executable_installer(std::filesystem::path target,
                                                           InstallSysCalls sys) {
    return std::make_unique<ExecutableInstaller>(std::move(target), std::move(sys));
}

}  // namespace quillet
