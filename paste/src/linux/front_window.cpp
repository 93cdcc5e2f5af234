#include "voxlane_paste/platform.hpp"

#include "linux/front_window.hpp"
#include "linux/latin1.hpp"

#include <gdk/gdkx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace voxlane_paste {

namespace x11 {

namespace {

Window active_window(Display* display, Window root) {
    const Atom property = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    Window window = None;
    if (XGetWindowProperty(display, root, property, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) ==
            Success &&
        data != nullptr) {
        if (type == XA_WINDOW && format == 32 && count == 1) window = *reinterpret_cast<unsigned long*>(data);
    }
    if (data != nullptr) XFree(data);
    return window;
}

std::string text_of(const char* latin1) { return latin1 == nullptr ? std::string() : latin1_to_utf8(latin1); }

std::optional<WindowClass> class_of(Display* display, Window window, Window root) {
    while (window != None && window != root) {
        XClassHint hint{};
        if (XGetClassHint(display, window, &hint) != 0) {
            WindowClass found{text_of(hint.res_name), text_of(hint.res_class)};
            if (hint.res_name != nullptr) XFree(hint.res_name);
            if (hint.res_class != nullptr) XFree(hint.res_class);
            return found;
        }
        Window parent = None;
        Window root_return = None;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, window, &root_return, &parent, &children, &count) == 0) return std::nullopt;
        if (children != nullptr) XFree(children);
        window = parent;
    }
    return std::nullopt;
}

}  // namespace

std::optional<WindowClass> front_window_class(GdkDisplay* gdk_display) {
    if (gdk_display == nullptr || !GDK_IS_X11_DISPLAY(gdk_display)) return std::nullopt;
    Display* display = gdk_x11_display_get_xdisplay(gdk_display);
    const Window root = DefaultRootWindow(display);
    // The window may go away while we look at it.
    gdk_x11_display_error_trap_push(gdk_display);
    Window window = active_window(display, root);
    if (window == None) {
        int revert = 0;
        XGetInputFocus(display, &window, &revert);
        if (window == PointerRoot) window = None;
    }
    auto found = class_of(display, window, root);
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
    return found;
}

}  // namespace x11

// The class name, never the title: a title can hold a document's name.
std::optional<std::string> frontmost_app_name() {
    auto found = x11::front_window_class(gdk_display_get_default());
    if (!found || found->name.empty()) return std::nullopt;
    return std::move(found->name);
}

}  // namespace voxlane_paste
