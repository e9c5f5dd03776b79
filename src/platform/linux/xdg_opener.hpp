#pragma once

#include <memory>

#include "services/opener.hpp"

namespace quillet {

// Opens addresses with xdg-open (found on PATH), started directly with the
// address as its one argument: no shell ever reads it.
std::unique_ptr<Opener> make_xdg_opener();

}  // namespace quillet
