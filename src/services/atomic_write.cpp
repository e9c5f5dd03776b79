#include "services/atomic_write.hpp"

#include <random>
#include <string>

namespace quillet {
namespace {

std::string random_tag() {
    static constexpr char digits[] = "0123456789abcdef";
    std::random_device device;
    std::string tag;
    for (int i = 0; i < 12; ++i) {
        tag += digits[device() % 16];
    }
    return tag;
}

}  // namespace

Result<void> write_file_atomically(FileSystem& fs, const std::filesystem::path& target,
                                   std::string_view contents, FileMode mode,
                                   std::optional<std::uint32_t> permissions) {
    const std::filesystem::path dir = target.parent_path();
    // A hidden name that no store name can take (store names never start with a dot).
    const std::filesystem::path temp =
        dir / ("." + target.filename().string() + "." + random_tag() + ".tmp");

    auto file = fs.create_new(temp, mode);
    if (!file) {
        return tl::unexpected(file.error());
    }
    auto abandon = [&](const Error& error) -> Result<void> {
        (void)(*file)->close();
        (void)fs.remove(temp);
        return tl::unexpected(error);
    };
    if (permissions) {
        if (auto r = (*file)->set_permissions(*permissions); !r) {
            return abandon(r.error());
        }
    }
    if (auto r = (*file)->append(contents); !r) {
        return abandon(r.error());
    }
    if (auto r = (*file)->sync(); !r) {
        return abandon(r.error());
    }
    if (auto r = (*file)->close(); !r) {
        return abandon(r.error());
    }
    if (auto r = fs.rename(temp, target); !r) {
        (void)fs.remove(temp);
        return r;
    }
    return fs.sync_dir(dir.empty() ? std::filesystem::path(".") : dir);
}

}  // namespace quillet
