#pragma once

// The paste keys as synthetic key events through the XTEST extension.

#include "linux/paste_keys.hpp"
#include "voxlane_paste/error.hpp"

#include <tl/expected.hpp>

using Display = struct _XDisplay;

namespace voxlane_paste::x11 {

class XTestKeystroke {
public:
    XTestKeystroke(Display* display, PasteKeys keys) : display_(display), keys_(keys) {}
    tl::expected<void, error::PasteError> paste_shortcut();

private:
    Display* display_;  // GDK's connection; not ours to close
    PasteKeys keys_;
};

}  // namespace voxlane_paste::x11
