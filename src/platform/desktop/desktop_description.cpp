#include "platform/desktop/desktop_description.hpp"

#include <cstdlib>

namespace quillet {

DesktopVersion parse_desktop_version(const std::string& text) {
    DesktopVersion version;
    const char* p = text.c_str();
    char* end = nullptr;
    const unsigned long major = std::strtoul(p, &end, 10);
    if (end == p || major == 0 || major > 1000) return {};
    version.major = static_cast<unsigned>(major);
    if (*end == '.') {
        const char* q = end + 1;
        const unsigned long minor = std::strtoul(q, &end, 10);
        if (end != q && minor < 1000) version.minor = static_cast<unsigned>(minor);
    }
    return version;
}

}  // namespace quillet
