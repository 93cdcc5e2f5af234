#pragma once

#include "voxlane_paste/error.hpp"
#include "voxlane_paste/paster.hpp"
#include "voxlane_paste/report.hpp"

#include <tl/expected.hpp>

#include <memory>
#include <optional>
#include <string>

namespace voxlane_paste {

// The paster of this system, over the system clipboard and key events. Call
// on the GTK main thread after GTK is up; without an X11 display there is no
// paster (Unsupported). Pastes run on the main loop, one at a time.
tl::expected<std::unique_ptr<paster::Paster>, error::PasteError> platform_paster_with(PasteOptions options);

// The name of the application in front (its window class), if any. Main thread.
std::optional<std::string> frontmost_app_name();

// Call once as the program quits, on the main thread while GTK is still up.
// The clipboard our process serves (the contents put back after a paste, or
// the dictated text) would vanish with it. On X11 a running clipboard
// manager takes a copy instead: this blocks until the manager has it, or up
// to GTK's ten seconds, and returns at once when no manager runs or another
// client owns the clipboard. On Wayland wl-copy takes over what we serve.
void hand_clipboard_to_manager();

}  // namespace voxlane_paste
