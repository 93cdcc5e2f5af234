#pragma once

#include "voxlane_permissions/permission.hpp"
#include "voxlane_permissions/platform.hpp"

#include <memory>

namespace voxlane_permissions::system {

// The permissions of this system. Keeps no state: every answer is read anew.
class SystemPermissions final : public permission::Permissions {
public:
    SystemPermissions();
    explicit SystemPermissions(std::unique_ptr<platform::Platform> platform);

    permission::PermissionState status(permission::Permission permission) override;
    permission::PermissionState request(permission::Permission permission) override;
    bool has_settings(permission::Permission permission) override;
    tl::expected<void, error::PermissionError> open_settings(permission::Permission permission) override;

private:
    permission::PermissionState microphone_state();
    permission::PermissionState accessibility_state(bool trusted);

    std::unique_ptr<platform::Platform> platform_;
};

}  // namespace voxlane_permissions::system
