#pragma once

// Which keys paste in the application in front. Most applications paste the
// CLIPBOARD with Ctrl+V; terminal emulators pass Ctrl+V to the program inside
// (a shell reads it as "insert the next key literally") and paste with
// Ctrl+Shift+V instead; xterm and rxvt have no key for the CLIPBOARD at all
// and paste the PRIMARY selection with Shift+Insert.

#include <string_view>

namespace voxlane_paste::x11 {

enum class PasteKeys { ControlV, ControlShiftV, ShiftInsert };

// From the two names of a window's WM_CLASS (instance and class), compared
// without regard to case.
PasteKeys paste_keys_for(std::string_view instance, std::string_view class_name);

// Whether these keys paste the PRIMARY selection rather than the CLIPBOARD.
inline bool pastes_primary(PasteKeys keys) { return keys == PasteKeys::ShiftInsert; }

}  // namespace voxlane_paste::x11
