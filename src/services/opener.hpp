#pragma once

#include <string_view>

#include "core/result.hpp"

namespace quillet {

// Whether the opener accepts `url`: an absolute http, https, mailto or tel
// address with no white space or control character. Pure; any thread.
Result<void> check_openable_url(std::string_view url);

// Opens web addresses in the user's default browser (mail and telephone
// addresses in their handlers).
class Opener {
public:
    virtual ~Opener() = default;

    // Checks the address with check_openable_url, then hands it to the system's
    // handler without waiting for it. Never goes through a shell. Any thread.
    virtual Result<void> open_url(std::string_view url) = 0;
};

}  // namespace quillet
