#include "platform/linux/posix_file_system.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace quillet {
namespace {

// Owns one file descriptor.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_;
};

tl::unexpected<Error> os_error(std::string_view what, const std::filesystem::path& path,
                               int code = errno) {
    return fail(std::string(what) + " " + path.string() + " : " +
                std::system_category().message(code));
}

class PosixWritableFile final : public WritableFile {
public:
    PosixWritableFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}

    Result<void> append(std::string_view data) override {
        while (!data.empty()) {
            const ssize_t n = ::write(fd_.get(), data.data(), data.size());
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return os_error("écriture de", path_);
            }
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return {};
    }

    Result<void> sync() override {
        if (::fsync(fd_.get()) != 0) {
            return os_error("synchronisation de", path_);
        }
        return {};
    }

    Result<void> set_permissions(std::uint32_t bits) override {
        if (::fchmod(fd_.get(), static_cast<mode_t>(bits & 0777)) != 0) {
            return os_error("droits de", path_);
        }
        return {};
    }

    Result<void> close() override {
        if (!fd_.valid()) {
            return {};
        }
        if (::close(fd_.release()) != 0) {
            return os_error("fermeture de", path_);
        }
        return {};
    }

private:
    Fd fd_;
    std::filesystem::path path_;
};

}  // namespace

Result<std::optional<std::string>> PosixFileSystem::read_file(const std::filesystem::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == ENOENT) {
            return std::optional<std::string>();
        }
        return os_error("lecture de", path);
    }
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return os_error("lecture de", path);
        }
        if (n == 0) {
            break;
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return std::optional<std::string>(std::move(content));
}

Result<RegularFileRead> PosixFileSystem::read_regular_file(const std::filesystem::path& path,
                                                           std::size_t max_bytes) {
    // O_NOFOLLOW: a link is refused, not followed; O_NONBLOCK: opening a FIFO
    // does not wait for a writer.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid()) {
        if (errno == ENOENT) {
            return RegularFileRead{};
        }
        if (errno == ELOOP) {
            return RegularFileRead{RegularFileRead::Outcome::NotRegular, {}};
        }
        return os_error("lecture de", path);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return os_error("lecture de", path);
    }
    if (S_ISDIR(info.st_mode)) {
        return os_error("lecture de", path, EISDIR);
    }
    if (!S_ISREG(info.st_mode)) {
        return RegularFileRead{RegularFileRead::Outcome::NotRegular, {}};
    }
    const RegularFileRead too_large{RegularFileRead::Outcome::TooLarge, {}};
    if (static_cast<std::uint64_t>(info.st_size) > max_bytes) {
        return too_large;
    }
    RegularFileRead read{RegularFileRead::Outcome::Read, {}};
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return os_error("lecture de", path);
        }
        if (n == 0) {
            break;
        }
        // The file may grow while it is read.
        if (read.content.size() + static_cast<std::size_t>(n) > max_bytes) {
            return too_large;
        }
        read.content.append(buffer, static_cast<std::size_t>(n));
    }
    return read;
}

Result<FileInfo> PosixFileSystem::file_info(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return FileInfo{};
        }
        return os_error("examen de", path);
    }
    if (S_ISLNK(info.st_mode)) {
        return FileInfo{FileInfo::Kind::Symlink, 0};
    }
    if (!S_ISREG(info.st_mode)) {
        return FileInfo{FileInfo::Kind::Other, 0};
    }
    return FileInfo{FileInfo::Kind::Regular, static_cast<std::uint32_t>(info.st_mode & 0777)};
}

Result<std::unique_ptr<WritableFile>> PosixFileSystem::create_new(const std::filesystem::path& path,
                                                                  FileMode mode) {
    const mode_t bits = mode == FileMode::Private ? 0600 : 0666;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, bits);
    if (fd < 0) {
        return os_error("création de", path);
    }
    return std::make_unique<PosixWritableFile>(fd, path);
}

Result<void> PosixFileSystem::rename(const std::filesystem::path& from,
                                     const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        return os_error("renommage vers", to);
    }
    return {};
}

Result<void> PosixFileSystem::remove(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return os_error("suppression de", path);
    }
    return {};
}

Result<bool> PosixFileSystem::exists(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) {
        return true;
    }
    if (errno == ENOENT || errno == ENOTDIR) {
        return false;
    }
    return os_error("examen de", path);
}

Result<void> PosixFileSystem::sync_dir(const std::filesystem::path& dir) {
    Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) {
        return os_error("ouverture du dossier", dir);
    }
    if (::fsync(fd.get()) != 0) {
        return os_error("synchronisation du dossier", dir);
    }
    return {};
}

Result<void> PosixFileSystem::create_dirs(const std::filesystem::path& dir) {
    std::filesystem::path partial;
    for (const auto& part : dir) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            return os_error("création du dossier", partial);
        }
    }
    struct stat info {};
    if (::stat(dir.c_str(), &info) != 0) {
        return os_error("création du dossier", dir);
    }
    if (!S_ISDIR(info.st_mode)) {
        return os_error("création du dossier", dir, ENOTDIR);
    }
    return {};
}

}  // namespace quillet
