#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "services/file_system.hpp"

namespace quillet::testing {

// An in-memory file system that keeps apart what is written and what would
// survive a power loss, and fails one chosen operation on demand.
//
// Durability model: a file's content survives once the file was synced; a
// folder's names (creations, renames, removals) survive once the folder was
// synced. power_loss() throws away everything else.
class MemFs final : public FileSystem {
public:
    struct Inode {
        std::string data;
        std::string durable;
        FileMode mode = FileMode::Private;
        std::optional<std::uint32_t> permissions;  // set explicitly on the file
        bool special = false;                      // not a regular file (a FIFO, say)
    };

    // Operation number `n` (counted from 1 across every call, including those
    // on open files) fails without taking effect; an append that fails writes
    // half of its data first. With `then_dead`, every later operation fails too,
    // as in a process that died there.
    void fail_at(int n, bool then_dead) {
        fail_at_ = n;
        dead_after_failure_ = then_dead;
    }
    int operations() const { return operations_; }
    bool failed() const { return failed_; }

    // A file that is already on disk, durably.
    void put_durable(const std::filesystem::path& path, std::string content);
    // Something on disk that is not a regular file.
    void put_special(const std::filesystem::path& path);
    void power_loss();

    std::optional<std::string> content(const std::filesystem::path& path) const;
    std::vector<std::string> names() const;
    const Inode* inode(const std::filesystem::path& path) const;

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

    // Counts one operation; false when it must fail.
    bool step();

private:
    friend class MemFile;
    std::map<std::filesystem::path, std::shared_ptr<Inode>> names_;
    std::map<std::filesystem::path, std::shared_ptr<Inode>> durable_names_;
    int operations_ = 0;
    int fail_at_ = 0;
    bool dead_after_failure_ = false;
    bool failed_ = false;
};

}  // namespace quillet::testing
