#pragma once

#include "desktop/error.hpp"
#include "desktop/linux/system_tray.hpp"
#include "desktop/tray.hpp"

#include <tl/expected.hpp>

#include <filesystem>
#include <string>

namespace desktop {

// One of the symbolic icons of the theme in `theme_folder` (a folder with
// hicolor/ in it) drawn `size` pixels square in `colour`, the way panels
// recolour it: for a tray that shows pictures only.
tl::expected<Image, Error> draw_symbolic_icon(const std::filesystem::path& theme_folder, const std::string& name,
                                              int size, const Rgb& colour);

}  // namespace desktop
