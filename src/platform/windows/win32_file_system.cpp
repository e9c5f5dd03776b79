#include "platform/windows/win32_file_system.hpp"

#include <windows.h>

#include <aclapi.h>

#include <memory>

#include "platform/windows/handles.hpp"
#include "platform/windows/wide.hpp"

namespace quillet {

namespace {

tl::unexpected<Error> os_error(std::string_view what, const std::filesystem::path& path,
                               DWORD code = GetLastError()) {
    return fail(win::system_error(std::string(what) + " " + win::to_utf8(path.wstring()), code));
}

bool is_absent(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

struct LocalFreer {
    void operator()(void* memory) const { LocalFree(memory); }
};

// Gives `replacement` the access rules (DACL) of the file it will replace, so
// that a file the user had restricted stays restricted. Nothing to do when
// there is no file to replace or it has no rules of its own (FAT).
Result<void> keep_access_rules(const std::filesystem::path& replaced,
                               const std::filesystem::path& replacement) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR raw = nullptr;
    const DWORD read =
        GetNamedSecurityInfoW(replaced.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &raw);
    if (is_absent(read)) return {};
    if (read != ERROR_SUCCESS) return os_error("lecture des droits de", replaced, read);
    std::unique_ptr<void, LocalFreer> descriptor(raw);
    if (dacl == nullptr) return {};
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(raw, &control, &revision);
    // A protected DACL is copied as it is; otherwise the folder's inherited
    // rules are applied again, as they were to the replaced file.
    const SECURITY_INFORMATION what =
        DACL_SECURITY_INFORMATION |
        ((control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION
                                       : UNPROTECTED_DACL_SECURITY_INFORMATION);
    std::wstring target = replacement.wstring();
    const DWORD written =
        SetNamedSecurityInfoW(target.data(), SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr);
    if (written != ERROR_SUCCESS) return os_error("copie des droits vers", replacement, written);
    return {};
}

class Win32WritableFile final : public WritableFile {
public:
    Win32WritableFile(HANDLE file, std::filesystem::path path)
        : file_(file), path_(std::move(path)) {}

    Result<void> append(std::string_view data) override {
        while (!data.empty()) {
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
            DWORD written = 0;
            if (!WriteFile(file_.get(), data.data(), chunk, &written, nullptr)) {
                return os_error("écriture de", path_);
            }
            data.remove_prefix(written);
        }
        return {};
    }
    Result<void> sync() override {
        if (!FlushFileBuffers(file_.get())) return os_error("synchronisation de", path_);
        return {};
    }
    // Windows files have no POSIX permission bits: the folder's access applies.
    Result<void> set_permissions(std::uint32_t) override { return {}; }
    Result<void> close() override {
        if (!file_.close()) return os_error("fermeture de", path_);
        return {};
    }

private:
    win::UniqueFile file_;
    std::filesystem::path path_;
};

}  // namespace

Result<std::optional<std::string>> Win32FileSystem::read_file(const std::filesystem::path& path) {
    win::UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        const DWORD code = GetLastError();
        if (is_absent(code)) return std::optional<std::string>();
        return os_error("lecture de", path, code);
    }
    std::string content;
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) {
            return os_error("lecture de", path);
        }
        if (got == 0) break;
        content.append(buffer, got);
    }
    return std::optional<std::string>(std::move(content));
}

Result<RegularFileRead> Win32FileSystem::read_regular_file(const std::filesystem::path& path,
                                                           std::size_t max_bytes) {
    RegularFileRead read;
    // A reparse point (a link) is opened as itself, never followed.
    win::UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) {
        const DWORD code = GetLastError();
        if (is_absent(code)) return read;
        return os_error("lecture de", path, code);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.get(), &info)) return os_error("lecture de", path);
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        return os_error("lecture de", path, ERROR_DIRECTORY);
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
        GetFileType(file.get()) != FILE_TYPE_DISK) {
        read.outcome = RegularFileRead::Outcome::NotRegular;
        return read;
    }
    const std::uint64_t size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    if (size > max_bytes) {
        read.outcome = RegularFileRead::Outcome::TooLarge;
        return read;
    }
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) {
            return os_error("lecture de", path);
        }
        if (got == 0) break;
        if (read.content.size() + got > max_bytes) {
            read.content.clear();
            read.outcome = RegularFileRead::Outcome::TooLarge;
            return read;
        }
        read.content.append(buffer, got);
    }
    read.outcome = RegularFileRead::Outcome::Read;
    return read;
}

Result<FileInfo> Win32FileSystem::file_info(const std::filesystem::path& path) {
    FileInfo info;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        const DWORD code = GetLastError();
        if (is_absent(code)) return info;
        return os_error("examen de", path, code);
    }
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        info.kind = FileInfo::Kind::Symlink;
    } else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        info.kind = FileInfo::Kind::Other;
    } else {
        info.kind = FileInfo::Kind::Regular;
        // The nearest POSIX bits: the user's own file, read-only or not.
        info.permissions = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0400u : 0600u;
    }
    return info;
}

Result<std::unique_ptr<WritableFile>> Win32FileSystem::create_new(const std::filesystem::path& path,
                                                                  FileMode) {
    // Private and shared files alike get the folder's inherited access: the
    // data folder is under the user's own profile.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return os_error("création de", path);
    return std::make_unique<Win32WritableFile>(file, path);
}

Result<void> Win32FileSystem::rename(const std::filesystem::path& from,
                                     const std::filesystem::path& to) {
    if (auto kept = keep_access_rules(to, from); !kept) return kept;
    if (!MoveFileExW(from.c_str(), to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return os_error("renommage vers", to);
    }
    return {};
}

Result<void> Win32FileSystem::remove(const std::filesystem::path& path) {
    if (!DeleteFileW(path.c_str()) && !is_absent(GetLastError())) {
        return os_error("suppression de", path);
    }
    return {};
}

Result<bool> Win32FileSystem::exists(const std::filesystem::path& path) {
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    const DWORD code = GetLastError();
    if (is_absent(code)) return false;
    return os_error("examen de", path, code);
}

Result<void> Win32FileSystem::sync_dir(const std::filesystem::path&) {
    // MOVEFILE_WRITE_THROUGH already made the rename durable.
    return {};
}

Result<void> Win32FileSystem::create_dirs(const std::filesystem::path& dir) {
    std::filesystem::path partial;
    for (const auto& part : dir) {
        partial /= part;
        if (!partial.has_relative_path()) continue;  // "C:\" itself
        if (!CreateDirectoryW(partial.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
            return os_error("création du dossier", partial);
        }
    }
    const DWORD attributes = GetFileAttributesW(dir.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return os_error("création du dossier", dir);
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return os_error("création du dossier", dir, ERROR_DIRECTORY);
    }
    return {};
}

}  // namespace quillet
