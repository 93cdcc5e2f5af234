#pragma once

// The shortcut state as the front end sees it.

#include "shortcut/shortcuts.hpp"

#include <desktop/global_shortcuts.hpp>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace voxlane::ipc {

// The triggers the desktop's shortcuts portal reports, in its own words.
struct Triggers {
    std::optional<std::string> dictation;
    std::optional<std::string> paste_last;
    bool operator==(const Triggers&) const = default;
};

struct ShortcutStatus {
    bool suspended = false;
    std::vector<shortcut::shortcuts::Failure> failures;
    desktop::GlobalShortcuts::Origin source = desktop::GlobalShortcuts::Origin::None;
    Triggers triggers;

    static ShortcutStatus of(bool suspended, const std::vector<shortcut::shortcuts::Failure>& failures);
    // With where the presses come from and, through the portal, the
    // desktop's triggers for the bound combinations.
    static ShortcutStatus of(bool suspended, const std::vector<shortcut::shortcuts::Failure>& failures,
                             const desktop::GlobalShortcuts& desktop, const shortcut::shortcuts::Bindings& bound);
    bool operator==(const ShortcutStatus&) const = default;
};

// {"suspended":…,"failures":[{"role":…,"shortcut":…,"error":{…}}],
//  "source":"keyboard"|"portal"|"none","triggers":{"dictation":…,"pasteLast":…}}
nlohmann::ordered_json to_json(const ShortcutStatus& status);

}  // namespace voxlane::ipc
