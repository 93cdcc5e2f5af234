#pragma once

// Shift+Insert on wtype's virtual keyboard: text fields paste the
// clipboard there, terminals the primary selection.

#include "voxlane_paste/error.hpp"

#include <tl/expected.hpp>

namespace voxlane_paste::wayland {

struct WtypeShiftInsert {
    tl::expected<void, error::PasteError> paste_shortcut();
};

}  // namespace voxlane_paste::wayland
