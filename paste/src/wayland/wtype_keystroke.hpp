#pragma once

// Ctrl+V through wtype, which types on a virtual keyboard of its own (the
// compositor's virtual-keyboard protocol). That keyboard carries its own
// modifier state, so keys still held from the shortcut do not mix in.

#include "voxlane_paste/error.hpp"

#include <tl/expected.hpp>

#include <chrono>

namespace voxlane_paste::wayland {

class WtypeKeystroke {
public:
    explicit WtypeKeystroke(std::chrono::milliseconds limit = std::chrono::milliseconds(2000)) : limit_(limit) {}
    tl::expected<void, error::PasteError> paste_shortcut();

private:
    std::chrono::milliseconds limit_;
};

}  // namespace voxlane_paste::wayland
