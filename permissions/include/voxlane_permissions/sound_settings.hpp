#pragma once

// The desktop's own sound settings, where the user picks and unmutes the
// microphone: found among the installed programs and started on its own.

#include <tl/expected.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voxlane_permissions::sound_settings {

// The command line that opens the sound settings, its program as a full
// path: the current desktop's own first (`current_desktop` as
// XDG_CURRENT_DESKTOP lists it: GNOME's control centre, KDE's system
// settings), then KDE's system settings and pavucontrol, as found in the
// folders of `path` (as PATH lists them). GNOME's control centre refuses to
// run outside GNOME, so it counts only there. nullopt when none is installed.
std::optional<std::vector<std::string>> find(std::string_view path, std::string_view current_desktop);

// Starts the command without a shell and returns without waiting for it; the
// system's text when it cannot be started.
tl::expected<void, std::string> start(const std::vector<std::string>& command);

}  // namespace voxlane_permissions::sound_settings
