#pragma once

// The menu-bar icons: the symbolic icons of our theme by name, which panels
// draw in their own text colour, and black pictures for a tray that can only
// show an image.

#include "tray_state/tray_state.hpp"

#include <desktop/tray.hpp>

#include <string_view>

namespace voxlane::tray::icons {

inline constexpr std::uint32_t kWidth = 36;
inline constexpr std::uint32_t kHeight = 32;

// The symbolic icon of a menu-bar state; both model states share one.
std::string_view name(const tray_state::TrayState& state);

// The picture of a menu-bar state; both model states share one.
const desktop::Image& icon(const tray_state::TrayState& state);

}  // namespace voxlane::tray::icons
