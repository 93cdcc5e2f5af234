/*
 * Checks that a command is refused unless its name, window and origin all match, using a table of
 * single calls against one set of permissions.
 */
#include "desktop/command_permissions.hpp"

#include <gtest/gtest.h>

namespace desktop {
namespace {

TEST(CommandPermissions, OnlyGrantedNamesFromTheMainWindowOnOurOrigin) {
    // Only these two names are granted explicitly; the listen and unlisten rows below are expected
    // to pass without being listed.
    const CommandPermissions permissions("main", "voxlane://app", {"get_settings", "app_stamp"});
    struct Case {
        std::string_view command;
        std::string_view window;
        std::string_view origin;
        bool granted;
    };
    // Several refused rows are near misses, such as a port added to the origin, other capitals or
    // a trailing space, so loose matching would fail here.
    for (const Case& c : std::vector<Case>{
             {"get_settings", "main", "voxlane://app", true},
             {"app_stamp", "main", "voxlane://app", true},
             {"plugin:event|listen", "main", "voxlane://app", true},
             {"plugin:event|unlisten", "main", "voxlane://app", true},
             {"get_settings", "other", "voxlane://app", false},
             {"get_settings", "main", "https://example.com", false},
             {"get_settings", "main", "voxlane://app:8080", false},
             {"get_settings", "main", "null", false},
             {"App_Stamp", "main", "voxlane://app", false},
             {"app_stamp ", "main", "voxlane://app", false},
             {"plugin:window|show", "main", "voxlane://app", false},
             {"plugin:event|emit", "main", "voxlane://app", false},
             {"", "main", "voxlane://app", false},
         }) {
        SCOPED_TRACE(std::string(c.command) + " " + std::string(c.window) + " " + std::string(c.origin));
        const auto refusal = permissions.refusal(c.command, c.window, c.origin);
        if (c.granted) {
            EXPECT_EQ(refusal, std::nullopt);
        } else {
            // The text names only the command, whether name, window or origin was the reason.
            EXPECT_EQ(refusal, "Command " + std::string(c.command) + " not allowed by ACL");
        }
    }
}

}  // namespace
}  // namespace desktop
