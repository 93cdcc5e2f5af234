#pragma once

#include "desktop/error.hpp"
#include "desktop/global_shortcuts.hpp"

#include <tl/expected.hpp>

#include <memory>

namespace desktop {

// Global shortcuts on X11: passive key grabs on the root window over a
// connection of their own, read on the GLib main loop of the default context,
// so handlers run on the main thread. `display_name` null means $DISPLAY.
// Fails when no X display can be opened (Wayland-only sessions included).
tl::expected<std::unique_ptr<GlobalShortcuts>, Error> make_x11_global_shortcuts(const char* display_name = nullptr);

}  // namespace desktop
