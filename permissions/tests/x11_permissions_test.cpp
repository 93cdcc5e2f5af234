#include <gtest/gtest.h>

#include "voxlane_permissions/system.hpp"

#include <X11/Xlib.h>

#include <cstdlib>

namespace {

using voxlane_permissions::permission::Permission;
using voxlane_permissions::permission::PermissionState;

TEST(SystemPermissionsOnX11, NothingToGrant) {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') GTEST_SKIP() << "DISPLAY is not set (scripts/test starts Xvfb)";
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) GTEST_SKIP() << "cannot open the X display " << name;
    XCloseDisplay(display);

    voxlane_permissions::system::SystemPermissions permissions;
    for (Permission p : {Permission::Microphone, Permission::Accessibility}) {
        EXPECT_EQ(permissions.status(p), PermissionState::NotNeeded);
        EXPECT_EQ(permissions.request(p), PermissionState::NotNeeded);
    }
    // The microphone's settings are the desktop's sound settings (tested on
    // their own, with stand-in programs); key strokes have none.
    EXPECT_FALSE(permissions.has_settings(Permission::Accessibility));
    EXPECT_TRUE(permissions.open_settings(Permission::Accessibility).error().is_no_settings_pane());
}

}  // namespace
