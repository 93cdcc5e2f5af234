#pragma once

#include "desktop/color_scheme.hpp"

#include <functional>
#include <memory>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GtkSettings GtkSettings;

namespace desktop {

// Follows the desktop's colour scheme: the Settings portal's
// org.freedesktop.appearance color-scheme where a portal answers with a
// preference, otherwise the GTK theme (a dark theme name, or the dark
// preference the desktop gave GTK at start). Runs on the main loop of the
// default context; changes reach the handler there.
class ColorSchemeWatch {
public:
    using Handler = std::function<void(ColorScheme)>;

    // Watches the portal on `bus` (the session bus when null) and, when
    // given, the GTK settings. Nothing waits for the portal: current() is
    // the theme's scheme until its answer comes on the main loop, and the
    // handler hears of it then.
    static std::unique_ptr<ColorSchemeWatch> watch(GDBusConnection* bus = nullptr, GtkSettings* gtk = nullptr);
    ~ColorSchemeWatch();
    ColorSchemeWatch(const ColorSchemeWatch&) = delete;
    ColorSchemeWatch& operator=(const ColorSchemeWatch&) = delete;

    ColorScheme current() const;
    // Called with each change, not with the value already known.
    void set_handler(Handler handler);

    struct State;

private:
    explicit ColorSchemeWatch(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace desktop
