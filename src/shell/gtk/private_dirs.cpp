#include "shell/gtk/private_dirs.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace quillet::gtk {

Result<void> ensure_private_dir(const std::filesystem::path& dir) {
    std::filesystem::path partial;
    for (const auto& part : dir) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            return fail("cannot create " + partial.string() + ": " + std::strerror(errno));
        }
    }
    if (::chmod(dir.c_str(), 0700) != 0) {
        return fail("cannot protect " + dir.string() + ": " + std::strerror(errno));
    }
    return {};
}

}  // namespace quillet::gtk
