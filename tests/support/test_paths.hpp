#pragma once

#include <string>
#include <string_view>

namespace quillet::testing {

// An absolute path of the system under test, written POSIX-style in the
// tests: "/home/ana" stays as it is on POSIX and becomes "C:/home/ana" on
// Windows (the build defines QUILLET_TEST_ROOT).
inline std::string abs_path(std::string_view posix) {
    return std::string(QUILLET_TEST_ROOT) + std::string(posix);
}

}  // namespace quillet::testing
