#pragma once

#include <nlohmann/json.hpp>

namespace quillet {
using Json = nlohmann::json;
// Keeps members in insertion order: payloads and store files are written in a fixed order.
using OrderedJson = nlohmann::ordered_json;
}  // namespace quillet
