#pragma once

// The headless sway of scripts/test, handed over as
// VOXLANE_TEST_WAYLAND_DISPLAY: this process's Wayland clients go there.

#include <cstdlib>
#include <filesystem>

namespace voxlane::testing {

// False when scripts/test started no compositor.
inline bool use_test_compositor() {
    const char* socket = std::getenv("VOXLANE_TEST_WAYLAND_DISPLAY");
    if (socket == nullptr || *socket == '\0') return false;
    setenv("WAYLAND_DISPLAY", socket, 1);
    if (std::getenv("XDG_RUNTIME_DIR") == nullptr) {
        setenv("XDG_RUNTIME_DIR", std::filesystem::path(socket).parent_path().c_str(), 1);
    }
    return true;
}

}  // namespace voxlane::testing
