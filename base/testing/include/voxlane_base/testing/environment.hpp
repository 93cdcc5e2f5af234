#pragma once

// The environment a test hands to a program it starts.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace voxlane_base::testing {

// This process's environment with `changes` applied, as NAME=value texts:
// a value sets the variable, none removes it.
std::vector<std::string> environment_with(const std::map<std::string, std::optional<std::string>>& changes);

}  // namespace voxlane_base::testing
