#pragma once

// The menu-bar pictures: black on transparent, drawn by the system in the
// bar's own colour.

#include "tray_state/tray_state.hpp"

#include <desktop/tray.hpp>

namespace voxlane::tray::icons {

inline constexpr std::uint32_t kWidth = 36;
inline constexpr std::uint32_t kHeight = 32;

// The picture of a menu-bar state; both model states share one.
const desktop::Image& icon(const tray_state::TrayState& state);

}  // namespace voxlane::tray::icons
