#pragma once

// The old system tray (XEmbed) of an X11 screen: panels that embed icons as
// windows of their own. The Ayatana indicator falls back to it where no
// StatusNotifier host is there.

#include <cstdint>
#include <optional>

typedef struct _GtkStatusIcon GtkStatusIcon;

namespace desktop {

struct Rgb {
    double red = 0;  // 0..1
    double green = 0;
    double blue = 0;

    bool operator==(const Rgb&) const = default;
};

// WCAG's contrast ratio of two colours, 1 (none) to 21.
double contrast_ratio(const Rgb& a, const Rgb& b);

struct SystemTray {
    bool present = false;
    // The text colour the tray asks its icons to draw symbolic icons in,
    // when it says one (_NET_SYSTEM_TRAY_COLORS).
    std::optional<Rgb> text_colour;
};

// The system tray of the default display's screen; none where the display
// is not X11.
SystemTray system_tray();

// The most common colour of the pixels the docked status icon shows (the
// tray's background shows through around the picture); none while it is not
// docked or shows nothing that can be read.
std::optional<Rgb> colour_behind(GtkStatusIcon* icon);

// Of the light and the dark drawing colour, the one that stands off
// `background` more.
Rgb drawing_colour_on(const Rgb& background);

}  // namespace desktop
