#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace voxlane::headless {

// The compact JSON text of a value, as dump() writes it (bytes that are not
// UTF-8 replaced), but walked with a stack of its own instead of recursion:
// a line may nest as deep as its length allows.
std::string flat_dump(const nlohmann::ordered_json& value);
std::string flat_dump(const nlohmann::json& value);

}  // namespace voxlane::headless
