/*
 * Finds the X11 system tray and works out which colour an icon on it can be seen in. system_tray()
 * asks the X server who owns the tray's selection and reads the text colour that owner announces,
 * while colour_behind() samples the window of an embedded status icon. drawing_colour_on() then
 * turns a background into one of two fixed colours by contrast. Without an X11 display, both
 * queries return an empty result and not an error.
 */
#include "desktop/linux/system_tray.hpp"

#include <fmt/format.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

namespace desktop {

namespace {

// Undoes the sRGB curve, since luminance must add up amounts of light, not encoded values; c is
// expected in 0 to 1.
double linear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

double luminance(const Rgb& c) {
    return 0.2126 * linear(c.red) + 0.7152 * linear(c.green) + 0.0722 * linear(c.blue);
}

// The colour our symbolic icons are drawn in (their own) and the text colour
// of light themes.
constexpr Rgb light{0xf2 / 255.0, 0xf2 / 255.0, 0xf2 / 255.0};
constexpr Rgb dark{0x2e / 255.0, 0x34 / 255.0, 0x36 / 255.0};

}  // namespace

// The order of the arguments does not matter. Equal colours give 1, black and white give (1 +
// 0.05) / (0 + 0.05) = 21, and the 0.05 keeps the divisor above zero.
double contrast_ratio(const Rgb& a, const Rgb& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A tie goes to light. On white, light reaches about 1.1 and dark about 12.6, so dark is taken; on
// black it is about 18.8 against 1.7.
Rgb drawing_colour_on(const Rgb& background) {
    return contrast_ratio(light, background) >= contrast_ratio(dark, background) ? light : dark;
}

SystemTray system_tray() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return {};
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    const int screen = GDK_SCREEN_XNUMBER(gdk_display_get_default_screen(display));
    // Each X screen has a tray selection of its own: screen 0 gives _NET_SYSTEM_TRAY_S0.
    const std::string selection = fmt::format("_NET_SYSTEM_TRAY_S{}", screen);
    const Window manager = XGetSelectionOwner(x, XInternAtom(x, selection.c_str(), False));
    if (manager == None) return {};
    SystemTray tray{true, std::nullopt};
    // The tray may end meanwhile: its window is then gone.
    gdk_x11_display_error_trap_push(display);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long left = 0;
    unsigned char* data = nullptr;
    // Reads at most 12 items, four colours of three. The call waits for the server's reply, so an
    // error about a vanished window arrives while the trap is still set.
    const int read = XGetWindowProperty(x, manager, XInternAtom(x, "_NET_SYSTEM_TRAY_COLORS", False), 0, 12, False,
                                        XA_CARDINAL, &type, &format, &count, &left, &data);
    gdk_x11_display_error_trap_pop_ignored(display);
    if (read == Success && data != nullptr) {
        // Foreground, error, warning and success, each red, green and blue
        // from 0 to 65535; Xlib hands 32-bit items over as longs.
        if (type == XA_CARDINAL && format == 32 && count >= 3) {
            const auto* values = reinterpret_cast<const unsigned long*>(data);
            // The mask keeps 16 bits of each long, so every part lands in 0 to 1.
            tray.text_colour = Rgb{static_cast<double>(values[0] & 0xffff) / 65535.0,
                                   static_cast<double>(values[1] & 0xffff) / 65535.0,
                                   static_cast<double>(values[2] & 0xffff) / 65535.0};
        }
        XFree(data);
    }
    // A tray that announces no usable colours still counts as there, just without a text colour.
    return tray;
}

// Takes the most frequent exact pixel value as the background, so the icon's own strokes drop out
// as long as none of their colours covers more pixels.
std::optional<Rgb> colour_behind(GtkStatusIcon* icon) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (!gtk_status_icon_is_embedded(icon)) return std::nullopt;
    const guint32 id = gtk_status_icon_get_x11_window_id(icon);
    G_GNUC_END_IGNORE_DEPRECATIONS
    GdkDisplay* display = gdk_display_get_default();
    if (id == 0 || display == nullptr || !GDK_IS_X11_DISPLAY(display)) return std::nullopt;
    // The status icon's own window, in this process.
    GdkWindow* window = gdk_x11_window_lookup_for_display(display, id);
    if (window == nullptr || !gdk_window_is_viewable(window)) return std::nullopt;
    // A window with an alpha channel shows the tray by compositing: its own
    // pixels do not.
    if (gdk_visual_get_depth(gdk_window_get_visual(window)) == 32) return std::nullopt;
    const int width = gdk_window_get_width(window);
    const int height = gdk_window_get_height(window);
    if (width <= 0 || height <= 0) return std::nullopt;
    GdkPixbuf* pixels = gdk_pixbuf_get_from_window(window, 0, 0, width, height);
    if (pixels == nullptr) return std::nullopt;
    std::map<std::tuple<int, int, int>, int> counts;
    const int channels = gdk_pixbuf_get_n_channels(pixels);
    const int stride = gdk_pixbuf_get_rowstride(pixels);
    const guchar* data = gdk_pixbuf_read_pixels(pixels);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Rows lie stride bytes apart, which can be more than width * channels.
            const guchar* p = data + y * stride + x * channels;
            ++counts[{p[0], p[1], p[2]}];
        }
    }
    g_object_unref(pixels);
    // Width and height are above zero here, so counts has an entry and most can be dereferenced.
    const auto most = std::max_element(counts.begin(), counts.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    const auto [r, g, b] = most->first;
    return Rgb{r / 255.0, g / 255.0, b / 255.0};
}

}  // namespace desktop
