#pragma once

// What the permissions need from the system, so that their rules can be
// tested without it.

#include "voxlane_permissions/error.hpp"
#include "voxlane_permissions/permission.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace voxlane_permissions::platform {

class Platform {
public:
    virtual ~Platform() = default;

    // False where capture needs no grant.
    virtual bool microphone_needs_grant() = 0;
    // The system's capture authorization (0 not determined, 1 restricted,
    // 2 denied, 3 authorized); nullopt when it cannot be read.
    virtual std::optional<std::int64_t> microphone_authorization() = 0;
    // Starts the system's prompt; does not wait for the answer.
    virtual void ask_for_microphone() = 0;

    // False where synthetic key strokes need no grant (only a working display).
    virtual bool accessibility_needs_grant() = 0;
    virtual bool accessibility_trusted() = 0;
    // May show the system's prompt; the trust right afterwards.
    virtual bool request_accessibility() = 0;

    // The command line that opens the settings where the user grants the
    // permission (the program first); nullopt when there is none.
    virtual std::optional<std::vector<std::string>> settings_command(permission::Permission permission) = 0;
    // Starts the command and does not wait for it: a settings program runs
    // until the user closes it. The error is the system's text when it
    // cannot be started.
    virtual tl::expected<void, std::string> start_opener(const std::vector<std::string>& command) = 0;
};

// This system's platform.
std::unique_ptr<Platform> system_platform();

}  // namespace voxlane_permissions::platform
