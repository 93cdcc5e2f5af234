#pragma once

// The shortcut state as the front end sees it.

#include "hotkey/shortcuts.hpp"

#include <nlohmann/json.hpp>

#include <vector>

namespace voxlane::commands {

struct ShortcutStatus {
    bool suspended = false;
    std::vector<hotkey::shortcuts::Failure> failures;

    static ShortcutStatus of(bool suspended, const std::vector<hotkey::shortcuts::Failure>& failures);
    bool operator==(const ShortcutStatus&) const = default;
};

// {"suspended":…,"failures":[{"role":…,"shortcut":…,"error":{…}}]}
nlohmann::ordered_json to_json(const ShortcutStatus& status);

}  // namespace voxlane::commands
