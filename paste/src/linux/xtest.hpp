#pragma once

#include <functional>
#include <optional>

using Display = struct _XDisplay;

namespace voxlane_paste::x11 {

// Whether the display (by name; nullptr for $DISPLAY) opens and has XTEST.
bool xtest_available(const char* display_name);

// Whether the display has XTEST; nothing when it does not open.
std::optional<bool> xtest_on(const char* display_name);

// Whether a failed connection (its errno) is worth trying again.
bool is_momentary_refusal(int error);

// Opens through `open`, which leaves errno set when it fails, and tries a few
// times more after a momentary refusal.
Display* open_with_retry(const std::function<Display*()>& open);

// Whether this open connection has XTEST.
bool xtest_available(Display* display);

}  // namespace voxlane_paste::x11
