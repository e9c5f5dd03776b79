#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/result.hpp"

namespace quillet {

// ZeroMQ's base-85 text form: each 4-byte group, read big-endian, becomes 5
// characters. The input length must be a multiple of 4.
Result<std::string> z85_encode(std::span<const std::uint8_t> bytes);

}  // namespace quillet
