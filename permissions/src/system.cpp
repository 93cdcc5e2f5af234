#include "voxlane_permissions/system.hpp"

namespace voxlane_permissions::system {

using permission::Permission;
using permission::PermissionState;

SystemPermissions::SystemPermissions() : SystemPermissions(platform::system_platform()) {}

SystemPermissions::SystemPermissions(std::unique_ptr<platform::Platform> platform) : platform_(std::move(platform)) {}

PermissionState SystemPermissions::microphone_state() {
    if (!platform_->microphone_needs_grant()) return PermissionState::NotNeeded;
    // What cannot be read counts as denied.
    const auto value = platform_->microphone_authorization();
    if (!value) return PermissionState::Denied;
    switch (*value) {
        case 0: return PermissionState::NotDetermined;
        case 1: return PermissionState::Restricted;
        case 2: return PermissionState::Denied;
        case 3: return PermissionState::Granted;
        default: return PermissionState::Denied;
    }
}

PermissionState SystemPermissions::accessibility_state(bool trusted) {
    if (!trusted) return PermissionState::Denied;
    return platform_->accessibility_needs_grant() ? PermissionState::Granted : PermissionState::NotNeeded;
}

PermissionState SystemPermissions::status(Permission permission) {
    if (permission == Permission::Microphone) return microphone_state();
    return accessibility_state(platform_->accessibility_trusted());
}

PermissionState SystemPermissions::request(Permission permission) {
    if (permission == Permission::Accessibility) return accessibility_state(platform_->request_accessibility());
    // A decided microphone is never asked again.
    const PermissionState before = microphone_state();
    if (before != PermissionState::NotDetermined) return before;
    platform_->ask_for_microphone();
    return microphone_state();
}

bool SystemPermissions::has_settings(Permission permission) { return platform_->settings_command(permission).has_value(); }

tl::expected<void, error::PermissionError> SystemPermissions::open_settings(Permission permission) {
    const auto command = platform_->settings_command(permission);
    if (!command) return tl::unexpected(error::PermissionError::no_settings_pane());
    if (auto started = platform_->start_opener(*command); !started) {
        return tl::unexpected(error::PermissionError::spawn(started.error()));
    }
    return {};
}

}  // namespace voxlane_permissions::system
