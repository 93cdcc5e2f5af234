#pragma once

// The shortcut state as the front end sees it.

#include "shortcut/shortcuts.hpp"

#include <nlohmann/json.hpp>

#include <vector>

namespace voxlane::ipc {

struct ShortcutStatus {
    bool suspended = false;
    std::vector<shortcut::shortcuts::Failure> failures;

    static ShortcutStatus of(bool suspended, const std::vector<shortcut::shortcuts::Failure>& failures);
    bool operator==(const ShortcutStatus&) const = default;
};

// {"suspended":…,"failures":[{"role":…,"shortcut":…,"error":{…}}]}
nlohmann::ordered_json to_json(const ShortcutStatus& status);

}  // namespace voxlane::ipc
