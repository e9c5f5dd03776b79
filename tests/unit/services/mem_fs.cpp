#include "mem_fs.hpp"

namespace quillet::testing {

class MemFile final : public WritableFile {
public:
    MemFile(MemFs& fs, std::shared_ptr<MemFs::Inode> inode) : fs_(fs), inode_(std::move(inode)) {}

    Result<void> append(std::string_view data) override {
        if (!fs_.step()) {
            inode_->data.append(data.substr(0, data.size() / 2));  // a torn write
            return fail("injected append failure");
        }
        inode_->data.append(data);
        return {};
    }
    Result<void> sync() override {
        if (!fs_.step()) return fail("injected sync failure");
        inode_->durable = inode_->data;
        return {};
    }
    Result<void> close() override {
        if (closed_) return {};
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
    names_[path] = inode;
    durable_names_[path] = inode;
}

void MemFs::power_loss() {
    names_ = durable_names_;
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

Result<std::unique_ptr<WritableFile>> MemFs::create_new(const std::filesystem::path& path,
                                                        FileMode mode) {
    if (!step()) return fail("injected create failure");
    if (names_.contains(path)) return fail("exists");
    auto inode = std::make_shared<Inode>();
    inode->mode = mode;
    names_[path] = inode;
    return std::unique_ptr<WritableFile>(std::make_unique<MemFile>(*this, inode));
}

Result<void> MemFs::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (!step()) return fail("injected rename failure");
    auto it = names_.find(from);
    if (it == names_.end()) return fail("no such file");
    names_[to] = it->second;
    names_.erase(from);
    return {};
}

Result<void> MemFs::remove(const std::filesystem::path& path) {
    if (!step()) return fail("injected remove failure");
    names_.erase(path);
    return {};
}

Result<bool> MemFs::exists(const std::filesystem::path& path) {
    if (!step()) return fail("injected stat failure");
    return names_.contains(path);
}

Result<void> MemFs::sync_dir(const std::filesystem::path& dir) {
    if (!step()) return fail("injected folder sync failure");
    for (auto it = durable_names_.begin(); it != durable_names_.end();) {
        it = it->first.parent_path() == dir ? durable_names_.erase(it) : std::next(it);
    }
    for (const auto& [path, inode] : names_) {
        if (path.parent_path() == dir) durable_names_[path] = inode;
    }
    return {};
}

Result<void> MemFs::create_dirs(const std::filesystem::path&) {
    if (!step()) return fail("injected mkdir failure");
    return {};
}

}  // namespace quillet::testing
