#include "ipc/shortcut_status.hpp"

#include "error/app_error.hpp"

#include <desktop/linux/kglobalaccel_shortcuts.hpp>
#include <desktop/linux/portal_global_shortcuts.hpp>

#include <utility>

namespace voxlane::ipc {

namespace {

using Origin = desktop::GlobalShortcuts::Origin;

const char* source_text(Origin origin) {
    switch (origin) {
        case Origin::Keyboard: return "keyboard";
        case Origin::Portal: return "portal";
        case Origin::None: break;
    }
    return "none";
}

nlohmann::ordered_json text_or_null(const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

ShortcutStatus ShortcutStatus::of(bool suspended, const std::vector<shortcut::shortcuts::Failure>& failures) {
    return ShortcutStatus{suspended, failures, Origin::None, {}};
}

ShortcutStatus ShortcutStatus::of(bool suspended, const std::vector<shortcut::shortcuts::Failure>& failures,
                                  const desktop::GlobalShortcuts& desktop, const shortcut::shortcuts::Bindings& bound) {
    ShortcutStatus status{suspended, failures, desktop.origin(), {}};
    // The desktop's own words for what it bound: its portal's, or KDE's
    // shortcut service's.
    const auto* portal = dynamic_cast<const desktop::PortalGlobalShortcuts*>(&desktop);
    const auto* kde = dynamic_cast<const desktop::KGlobalAccelShortcuts*>(&desktop);
    if (portal == nullptr && kde == nullptr) return status;
    auto trigger = [portal, kde](const std::optional<std::string>& combination) -> std::optional<std::string> {
        if (!combination) return std::nullopt;
        return portal != nullptr ? portal->trigger_description(*combination) : kde->trigger_description(*combination);
    };
    status.triggers = Triggers{trigger(bound.hotkey), trigger(bound.paste_last)};
    if (kde == nullptr) return status;
    // KDE's service answers after the registration was taken as done: a
    // combination it refused is a failure all the same.
    using shortcut::error::Role;
    for (const auto& [role, combination] : {std::pair{Role::Hotkey, bound.hotkey}, std::pair{Role::PasteLast, bound.paste_last}}) {
        if (!combination) continue;
        const auto refusal = kde->refusal(*combination);
        if (!refusal) continue;
        shortcut::error::ShortcutError error{shortcut::error::Refused{*combination, refusal->message}};
        if (refusal->message.find("already registered") != std::string::npos) {
            error = shortcut::error::ShortcutError{shortcut::error::InUse{*combination}};
        }
        status.failures.push_back(shortcut::shortcuts::Failure{role, *combination, std::move(error)});
    }
    return status;
}

nlohmann::ordered_json to_json(const ShortcutStatus& status) {
    auto failures = nlohmann::ordered_json::array();
    for (const auto& failure : status.failures) {
        nlohmann::ordered_json entry;
        entry["role"] = std::string(shortcut::error::json_text(failure.role));
        entry["shortcut"] = failure.shortcut;
        entry["error"] = error::to_json(error::AppError::from(failure.error));
        failures.push_back(std::move(entry));
    }
    nlohmann::ordered_json out;
    out["suspended"] = status.suspended;
    out["failures"] = std::move(failures);
    out["source"] = source_text(status.source);
    out["triggers"] = nlohmann::ordered_json{{"dictation", text_or_null(status.triggers.dictation)},
                                             {"pasteLast", text_or_null(status.triggers.paste_last)}};
    return out;
}

}  // namespace voxlane::ipc
