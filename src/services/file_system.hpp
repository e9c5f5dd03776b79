#pragma once

#include <cstddef>
#include <cstdint>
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
    // Sets the permission bits exactly (0777 at most; the umask plays no part).
    virtual Result<void> set_permissions(std::uint32_t bits) = 0;
};

enum class FileMode {
    Private,  // readable and writable by the user only (0600)
    Shared,   // the user's usual permissions for new files (0666 less the umask)
};

// What a path names, without following a symbolic link.
struct FileInfo {
    enum class Kind { Missing, Regular, Symlink, Other };  // Other: folder, FIFO, device…
    Kind kind = Kind::Missing;
    std::uint32_t permissions = 0;  // the 0777 bits, for a regular file
};

// A file read with read_regular_file.
struct RegularFileRead {
    enum class Outcome {
        Missing,
        Read,        // `content` holds the whole file
        NotRegular,  // a symbolic link, FIFO, device…: never read
        TooLarge,    // more than the bound: not kept
    };
    Outcome outcome = Outcome::Missing;
    std::string content;
};

// The few file operations the stores and writers need, so that a fake can
// inject a failure at every step. Every call blocks on the disk and may run on
// any thread. Error messages name the file and never carry file contents.
class FileSystem {
public:
    virtual ~FileSystem() = default;

    // The whole content, or nullopt when the file does not exist.
    virtual Result<std::optional<std::string>> read_file(const std::filesystem::path& path) = 0;
    // For the program's own files: reads only a regular file (a symbolic link
    // is not followed, a FIFO never blocks) of at most `max_bytes`. A folder
    // is an error, like any file that cannot be read.
    virtual Result<RegularFileRead> read_regular_file(const std::filesystem::path& path,
                                                      std::size_t max_bytes) = 0;
    virtual Result<FileInfo> file_info(const std::filesystem::path& path) = 0;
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
