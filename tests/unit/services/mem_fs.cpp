/*
 * Keeps two name tables over shared inodes: the live one that calls see, and the durable one that
 * a power loss falls back to. File system calls and operations on open files draw on one step()
 * counter, which decides whether the current one fails. Content becomes durable through a file's
 * sync and names through sync_dir, so a new file needs both before power_loss() to come back
 * whole. The setup and inspection helpers bypass the counter, so a test can look at the state
 * without shifting the operation numbers.
 */
#include "mem_fs.hpp"

namespace quillet::testing {

// Holds the inode, not the path, so writes still reach the file after a rename or removal. The
// MemFs is held by reference and must outlive the handle.
class MemFile final : public WritableFile {
public:
    MemFile(MemFs& fs, std::shared_ptr<MemFs::Inode> inode) : fs_(fs), inode_(std::move(inode)) {}

    Result<void> append(std::string_view data) override {
        if (!fs_.step()) {
            // Half is rounded down: a failed append of "hello" leaves "he", and one of a single
            // byte leaves nothing.
            inode_->data.append(data.substr(0, data.size() / 2));  // a torn write
            return fail("injected append failure");
        }
        inode_->data.append(data);
        return {};
    }
    Result<void> sync() override {
        if (!fs_.step()) return fail("injected sync failure");
        // Makes the content durable but not the file's name, which needs sync_dir. A failed sync
        // keeps the previous durable copy.
        inode_->durable = inode_->data;
        return {};
    }
    Result<void> set_permissions(std::uint32_t bits) override {
        if (!fs_.step()) return fail("injected chmod failure");
        // Bits above the nine permission bits are dropped, so 0100600 becomes 0600.
        inode_->permissions = bits & 0777;
        return {};
    }
    Result<void> close() override {
        if (closed_) return {};
        // Set before the step, so a close that fails still counts as closed: a second call
        // succeeds and uses up no operation number.
        closed_ = true;
        if (!fs_.step()) return fail("injected close failure");
        return {};
    }

private:
    MemFs& fs_;
    std::shared_ptr<MemFs::Inode> inode_;
    bool closed_ = false;
};

bool MemFs::step() {
    ++operations_;
    if (failed_ && dead_after_failure_) return false;
    // With fail_at(3, false), calls 1 and 2 pass, 3 fails and 4 passes; with true, 4 fails as
    // well. The default of 0 never matches, since the counter is already at least 1 here.
    if (operations_ == fail_at_) {
        failed_ = true;
        return false;
    }
    return true;
}

void MemFs::put_durable(const std::filesystem::path& path, std::string content) {
    auto inode = std::make_shared<Inode>();
    inode->data = content;
    inode->durable = std::move(content);
    // Both tables get the same inode, so a later append changes the live data while `durable`
    // keeps the old content.
    names_[path] = inode;
    durable_names_[path] = inode;
}

void MemFs::put_special(const std::filesystem::path& path) {
    auto inode = std::make_shared<Inode>();
    inode->special = true;
    names_[path] = inode;
    durable_names_[path] = inode;
}

void MemFs::power_loss() {
    names_ = durable_names_;
    // Runs after the tables are swapped, so it rolls back just the inodes whose names survived. A
    // file whose name was synced but whose content never was comes back empty.
    for (auto& [path, inode] : names_) inode->data = inode->durable;
}

std::optional<std::string> MemFs::content(const std::filesystem::path& path) const {
    auto it = names_.find(path);
    if (it == names_.end()) return std::nullopt;
    return it->second->data;
}

std::vector<std::string> MemFs::names() const {
    std::vector<std::string> list;
    for (const auto& [path, inode] : names_) list.push_back(path.filename().string());
    return list;
}

const MemFs::Inode* MemFs::inode(const std::filesystem::path& path) const {
    auto it = names_.find(path);
    return it == names_.end() ? nullptr : it->second.get();
}

Result<std::optional<std::string>> MemFs::read_file(const std::filesystem::path& path) {
    if (!step()) return fail("injected read failure");
    return content(path);
}

Result<RegularFileRead> MemFs::read_regular_file(const std::filesystem::path& path,
                                                 std::size_t max_bytes) {
    if (!step()) return fail("injected read failure");
    auto it = names_.find(path);
    // A missing file is a successful, default-built result, not an error.
    if (it == names_.end()) return RegularFileRead{};
    if (it->second->special) return RegularFileRead{RegularFileRead::Outcome::NotRegular, {}};
    // A file of exactly max_bytes is still read.
    if (it->second->data.size() > max_bytes) {
        return RegularFileRead{RegularFileRead::Outcome::TooLarge, {}};
    }
    return RegularFileRead{RegularFileRead::Outcome::Read, it->second->data};
}

Result<FileInfo> MemFs::file_info(const std::filesystem::path& path) {
    if (!step()) return fail("injected stat failure");
    auto it = names_.find(path);
    if (it == names_.end()) return FileInfo{};
    if (it->second->special) return FileInfo{FileInfo::Kind::Other, 0};
    // Bits set through set_permissions win; the mode given at creation decides only when there are
    // none.
    const std::uint32_t usual = it->second->mode == FileMode::Private ? 0600 : 0644;
    return FileInfo{FileInfo::Kind::Regular, it->second->permissions.value_or(usual)};
}

Result<std::unique_ptr<WritableFile>> MemFs::create_new(const std::filesystem::path& path,
                                                        FileMode mode) {
    if (!step()) return fail("injected create failure");
    if (names_.contains(path)) return fail("exists");
    auto inode = std::make_shared<Inode>();
    inode->mode = mode;
    // Entered in the live table alone, so a power loss before sync_dir forgets the file.
    names_[path] = inode;
    return std::unique_ptr<WritableFile>(std::make_unique<MemFile>(*this, inode));
}

Result<void> MemFs::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (!step()) return fail("injected rename failure");
    auto it = names_.find(from);
    if (it == names_.end()) return fail("no such file");
    // An existing target is replaced in the live table only. Until sync_dir, a power loss brings
    // back both old names as they were.
    names_[to] = it->second;
    names_.erase(from);
    return {};
}

Result<void> MemFs::remove(const std::filesystem::path& path) {
    if (!step()) return fail("injected remove failure");
    // Removing a name that does not exist succeeds too.
    names_.erase(path);
    return {};
}

Result<bool> MemFs::exists(const std::filesystem::path& path) {
    if (!step()) return fail("injected stat failure");
    return names_.contains(path);
}

Result<void> MemFs::sync_dir(const std::filesystem::path& dir) {
    if (!step()) return fail("injected folder sync failure");
    // Clearing the folder's durable names before copying the live ones makes removals and renames
    // durable, not just creations. Only direct children count: for "/data", "/data/a" is synced
    // and "/data/sub/b" is not.
    for (auto it = durable_names_.begin(); it != durable_names_.end();) {
        it = it->first.parent_path() == dir ? durable_names_.erase(it) : std::next(it);
    }
    for (const auto& [path, inode] : names_) {
        if (path.parent_path() == dir) durable_names_[path] = inode;
    }
    return {};
}

Result<void> MemFs::create_dirs(const std::filesystem::path&) {
    // Folders are not modelled; the call only uses up an operation number.
    if (!step()) return fail("injected mkdir failure");
    return {};
}

}  // namespace quillet::testing
