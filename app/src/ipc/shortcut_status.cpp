#include "ipc/shortcut_status.hpp"

#include "error/app_error.hpp"

namespace voxlane::ipc {

ShortcutStatus ShortcutStatus::of(bool suspended, const std::vector<shortcut::shortcuts::Failure>& failures) {
    return ShortcutStatus{suspended, failures};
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
    return out;
}

}  // namespace voxlane::ipc
