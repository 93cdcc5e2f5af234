/*
 * Builds a NAME=value list from the process environment: entries named in `changes` are dropped
 * first, then those with a value are appended, so a nullopt unsets the name.
 */
#include "voxlane_base/testing/environment.hpp"

extern char** environ;

namespace voxlane_base::testing {

std::vector<std::string> environment_with(const std::map<std::string, std::optional<std::string>>& changes) {
    std::vector<std::string> out;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        if (!changes.contains(text.substr(0, text.find('=')))) out.push_back(text);
    }
    for (const auto& [name, value] : changes) {
        if (value) out.push_back(name + "=" + *value);
    }
    return out;
}

}  // namespace voxlane_base::testing
