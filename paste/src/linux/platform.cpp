#include "voxlane_paste/platform.hpp"

#include "linux/front_window.hpp"
#include "linux/main_loop.hpp"
#include "linux/paste_keys.hpp"
#include "linux/selections.hpp"
#include "linux/xtest.hpp"
#include "linux/xtest_keystroke.hpp"
#include "wayland/hand_on.hpp"

#include <gdk/gdkx.h>

namespace voxlane_paste {

namespace {

using Platform = paster::ClipboardPaster<x11::SelectionsAccess, x11::XTestKeystroke>;

// Reads the window in front as the paste begins: the user may have switched
// windows since the paster was made.
Platform::Route aim_at_front(GdkDisplay* display) {
    const auto front = x11::front_window_class(display);
    const auto keys = front ? x11::paste_keys_for(front->instance, front->name) : x11::PasteKeys::ControlV;
    std::vector<x11::GtkClipboardAccess> selections{x11::GtkClipboardAccess(display, GDK_SELECTION_CLIPBOARD)};
    if (x11::pastes_primary(keys)) selections.emplace_back(display, GDK_SELECTION_PRIMARY);
    return Platform::Route{x11::SelectionsAccess(std::move(selections)),
                           x11::XTestKeystroke(gdk_x11_display_get_xdisplay(display), keys)};
}

}  // namespace

tl::expected<std::unique_ptr<paster::Paster>, error::PasteError> platform_paster_with(PasteOptions options) {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return tl::unexpected(error::PasteError::unsupported());
    Display* xdisplay = gdk_x11_display_get_xdisplay(display);
    return std::make_unique<Platform>(
        options, [display] { return aim_at_front(display); },
        [xdisplay] { return x11::xtest_available(xdisplay); }, x11::main_loop());
}

void hand_clipboard_to_manager() {
    // On Wayland our own server of the selections ends with us.
    wayland::hand_on_served();
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
    // Does nothing unless we own the clipboard and a manager runs; otherwise
    // waits (running the main loop) until the manager has copied it.
    gtk_clipboard_store(gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD));
}

}  // namespace voxlane_paste
