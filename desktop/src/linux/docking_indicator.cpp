/*
 * Makes an app indicator that tells its owner when it falls back to a GTK status icon and when it
 * gives that icon up. The owner's callback is kept as data on the object; the two overridden class
 * methods leave the real work to the parent class and pass the icon, or null, on through tell().
 * Once forget_status_icon() has removed the callback, the indicator goes on falling back without a
 * report.
 */
#include "desktop/linux/docking_indicator.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

namespace desktop {

namespace {

constexpr const char* change_key = "desktop-status-icon-change";

struct DockingIndicator {
    AppIndicator parent;
};

struct DockingIndicatorClass {
    AppIndicatorClass parent_class;
};

// Also defines docking_indicator_parent_class, through which the overrides reach the library's own
// methods.
G_DEFINE_TYPE(DockingIndicator, docking_indicator, APP_INDICATOR_TYPE)

void tell(AppIndicator* indicator, GtkStatusIcon* icon) {
    if (auto* change = static_cast<StatusIconChange*>(g_object_get_data(G_OBJECT(indicator), change_key))) {
        // The callee may forget the reports meanwhile.
        StatusIconChange call = *change;
        call(icon);
    }
}

GtkStatusIcon* fallback(AppIndicator* indicator) {
    // Elsewhere (Wayland) a status icon has no tray to sit in, and asking it
    // for its size and colours fails on every change of the icon.
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return nullptr;
    GtkStatusIcon* icon = APP_INDICATOR_CLASS(docking_indicator_parent_class)->fallback(indicator);
    if (icon != nullptr) tell(indicator, icon);
    return icon;
}

void unfallback(AppIndicator* indicator, GtkStatusIcon* icon) {
    // Told before the parent class takes the icon back, so the callee can still disconnect its
    // signal handlers from it.
    tell(indicator, nullptr);
    APP_INDICATOR_CLASS(docking_indicator_parent_class)->unfallback(indicator, icon);
}

void docking_indicator_class_init(DockingIndicatorClass* klass) {
    auto* indicator_class = APP_INDICATOR_CLASS(klass);
    indicator_class->fallback = fallback;
    indicator_class->unfallback = unfallback;
}

void docking_indicator_init(DockingIndicator*) {}

}  // namespace

AppIndicator* make_docking_indicator(const std::string& id, StatusIconChange change) {
    auto* indicator = APP_INDICATOR(g_object_new(docking_indicator_get_type(), "id", id.c_str(), "category",
                                                 "ApplicationStatus", "icon-name", id.c_str(), nullptr));
    // The object owns the callback from here on: GLib deletes it when the indicator is finalized
    // or when forget_status_icon() replaces it with null.
    g_object_set_data_full(G_OBJECT(indicator), change_key, new StatusIconChange(std::move(change)),
                           [](gpointer data) { delete static_cast<StatusIconChange*>(data); });
    return indicator;
}

void forget_status_icon(AppIndicator* indicator) { g_object_set_data(G_OBJECT(indicator), change_key, nullptr); }

}  // namespace desktop
