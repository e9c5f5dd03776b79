#pragma once

#include "services/file_system.hpp"

namespace quillet {

// The FileSystem on Win32: files opened without sharing for writing, flushed
// with FlushFileBuffers, replaced with MoveFileExW (MOVEFILE_REPLACE_EXISTING |
// MOVEFILE_WRITE_THROUGH), after the new file took the replaced one's access
// rules (its DACL, as the user may have restricted it). Folders are created with the user's
// inherited access (the profile's folders are the user's own); folder entries need no flush of
// their own.
class Win32FileSystem final : public FileSystem {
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
