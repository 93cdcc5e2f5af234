#pragma once

#include "voxlane_permissions/error.hpp"

#include <tl/expected.hpp>

namespace voxlane_permissions::permission {

// The permissions the program needs. Values pass to the front end by position.
enum class Permission {
    Microphone = 0,
    Accessibility = 1,
};

enum class PermissionState {
    Granted = 0,
    Denied = 1,
    NotDetermined = 2,
    Restricted = 3,
    NotNeeded = 4,  // this system has no such permission: nothing to grant
};

class Permissions {
public:
    virtual ~Permissions() = default;
    // The state now; never shows anything to the user.
    virtual PermissionState status(Permission permission) = 0;
    // Lets the system ask the user where the state is still open; the state
    // read right afterwards (the user's answer usually comes later).
    virtual PermissionState request(Permission permission) = 0;
    // Whether open_settings has settings to open for the permission.
    virtual bool has_settings(Permission permission) = 0;
    // Opens the system settings where the user grants the permission; does
    // not wait for the user to close them.
    virtual tl::expected<void, error::PermissionError> open_settings(Permission permission) = 0;
};

}  // namespace voxlane_permissions::permission
