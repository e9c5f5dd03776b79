#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace quillet {

// A file open for writing. Data is durable only after sync() succeeded.
class WritableFile {
public:
    virtual ~WritableFile() = default;
    virtual Result<void> append(std::string_view data) = 0;
    // Flushes what was appended to stable storage.
    virtual Result<void> sync() = 0;
    // Closing twice is harmless; a file dropped unclosed is closed quietly.
    virtual Result<void> close() = 0;
};

enum class FileMode {
    Private,  // readable and writable by the user only (0600)
    Shared,   // the user's usual permissions for new files (0666 less the umask)
};

// The few file operations the stores and writers need, so that a fake can
// inject a failure at every step. Every call blocks on the disk and may run on
// any thread. Error messages name the file and never carry file contents.
class FileSystem {
public:
    virtual ~FileSystem() = default;

    // The whole content, or nullopt when the file does not exist.
    virtual Result<std::optional<std::string>> read_file(const std::filesystem::path& path) = 0;
    // Creates a file that must not exist yet.
    virtual Result<std::unique_ptr<WritableFile>> create_new(const std::filesystem::path& path,
                                                             FileMode mode) = 0;
    // Replaces `to` if it exists; atomic on the same file system.
    virtual Result<void> rename(const std::filesystem::path& from,
                                const std::filesystem::path& to) = 0;
    // Removing a file that does not exist succeeds.
    virtual Result<void> remove(const std::filesystem::path& path) = 0;
    virtual Result<bool> exists(const std::filesystem::path& path) = 0;
    // Makes the folder's entries (creations, renames, removals) durable.
    virtual Result<void> sync_dir(const std::filesystem::path& dir) = 0;
    // Creates the folder and missing parents, user-only for those it creates.
    virtual Result<void> create_dirs(const std::filesystem::path& dir) = 0;
};

}  // namespace quillet
