#pragma once

namespace voxlane_paste::wayland {

// What this process still serves on the clipboard and the primary
// selection (the user's contents put back, or a text left there) would go
// with it: wl-copy, which outlives us, takes each over as the one type it
// can serve. The log says what could not go along.
void hand_on_served();

}  // namespace voxlane_paste::wayland
