#pragma once

// The menu-bar icons: the symbolic icons of our theme by name. Panels draw
// them in their own text colour; the shell draws them itself for a tray that
// shows pictures only.

#include "tray_state/tray_state.hpp"

#include <string_view>

namespace voxlane::tray::icons {

// The symbolic icon of a menu-bar state; both model states share one.
std::string_view name(const tray_state::TrayState& state);

}  // namespace voxlane::tray::icons
