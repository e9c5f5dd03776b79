#pragma once

#include "services/file_system.hpp"

namespace quillet {

// FileSystem over POSIX calls (open with O_CLOEXEC, fsync, rename, unlink).
class PosixFileSystem final : public FileSystem {
public:
    Result<std::optional<std::string>> read_file(const std::filesystem::path& path) override;
    Result<RegularFileRead> read_regular_file(const std::filesystem::path& path,
                                              std::size_t max_bytes) override;
    Result<FileInfo> file_info(const std::filesystem::path& path) override;
    Result<std::unique_ptr<WritableFile>> create_new(const std::filesystem::path& path,
                                                     FileMode mode) override;
    Result<void> rename(const std::filesystem::path& from,
                        const std::filesystem::path& to) override;
    Result<void> remove(const std::filesystem::path& path) override;
    Result<bool> exists(const std::filesystem::path& path) override;
    Result<void> sync_dir(const std::filesystem::path& dir) override;
    Result<void> create_dirs(const std::filesystem::path& dir) override;
};

}  // namespace quillet
