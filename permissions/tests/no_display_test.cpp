#include "voxlane_permissions/system.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using voxlane_permissions::permission::Permission;
using voxlane_permissions::permission::PermissionState;

// In a child process, so the display of the other tests stays as it is.
TEST(SystemPermissionsWithoutDisplay, AccessibilityIsDeniedAndNothingElseIsNeeded) {
    EXPECT_EXIT(
        {
            unsetenv("DISPLAY");
            // No sound settings program can be found either.
            setenv("PATH", "", 1);
            voxlane_permissions::system::SystemPermissions permissions;
            int code = 0;
            if (permissions.status(Permission::Accessibility) != PermissionState::Denied) code |= 1;
            if (permissions.request(Permission::Accessibility) != PermissionState::Denied) code |= 2;
            if (permissions.status(Permission::Microphone) != PermissionState::NotNeeded) code |= 4;
            if (permissions.request(Permission::Microphone) != PermissionState::NotNeeded) code |= 8;
            for (Permission p : {Permission::Microphone, Permission::Accessibility}) {
                auto opened = permissions.open_settings(p);
                if (opened || !opened.error().is_no_settings_pane()) code |= 16;
            }
            std::_Exit(code);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
