#pragma once

// The window the user works in: the one the window manager names active, or
// else the one that has the keyboard focus.

#include <gdk/gdk.h>

#include <optional>
#include <string>

namespace voxlane_paste::x11 {

// The two names of a window's WM_CLASS, as UTF-8.
struct WindowClass {
    std::string instance;
    std::string name;
};

// The class of the window in front, or of the nearest of its ancestors that
// has one (a window manager's frame has none). Main thread.
std::optional<WindowClass> front_window_class(GdkDisplay* display);

}  // namespace voxlane_paste::x11
