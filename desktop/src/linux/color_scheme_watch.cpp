/*
 * Tracks whether the desktop wants a dark or a light look and reports changes. The settings portal
 * on the session bus has the first say; without a preference from it, GTK's dark setting and the
 * theme name decide. watch() reads the GTK side, registers for changes and asks the portal without
 * waiting, so the first scheme may be corrected a little later. Later news from either side
 * refreshes its part of State on the main loop and ends in update(), which tells the handler only
 * if the result differs.
 */
#include "desktop/linux/color_scheme_watch.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstring>
#include <optional>
#include <string>

namespace desktop {

namespace {

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* settings_interface = "org.freedesktop.portal.Settings";
constexpr const char* appearance = "org.freedesktop.appearance";
constexpr const char* scheme_key = "color-scheme";

// The portal's value: 1 prefers dark, 2 prefers light, anything else (0 is
// "no preference") leaves it to the theme. Older portals wrap the value in
// a second variant.
std::optional<ColorScheme> preference(GVariant* value) {
    // A reference of our own lets the loop release one layer after another while the caller keeps
    // its value. A Read reply holding a variant in a variant around 1 is unwrapped twice and gives
    // Dark; a value that arrives without a wrapper skips the loop.
    GVariant* inner = g_variant_ref(value);
    while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
        GVariant* next = g_variant_get_variant(inner);
        g_variant_unref(inner);
        inner = next;
    }
    // Stays empty for a value that is not a 32-bit unsigned number, which then counts like "no
    // preference".
    std::optional<ColorScheme> scheme;
    if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) {
        const guint32 number = g_variant_get_uint32(inner);
        if (number == 1) scheme = ColorScheme::Dark;
        if (number == 2) scheme = ColorScheme::Light;
    }
    g_variant_unref(inner);
    return scheme;
}

// Looks for "dark" anywhere in the name, whatever the case of its ASCII letters: "Adwaita-dark"
// and "Yaru-Dark" both match. Null, as from an unset environment variable, is not dark.
bool names_dark(const char* theme) {
    if (theme == nullptr) return false;
    gchar* lower = g_ascii_strdown(theme, -1);
    const bool dark = std::strstr(lower, "dark") != nullptr;
    g_free(lower);
    return dark;
}

}  // namespace

// The callbacks get this object's address as their data, so it lives on the heap and must not move
// while they are registered.
struct ColorSchemeWatch::State {
    GDBusConnection* bus = nullptr;
    GtkSettings* gtk = nullptr;
    GCancellable* cancellable = g_cancellable_new();
    guint name_watch = 0;
    guint changes = 0;
    gulong theme_signal = 0;
    // What the desktop gave GTK before any window of ours changed it.
    bool gtk_prefers_dark = false;
    bool gtk_theme_dark = false;
    // Empty while the portal has given no preference; the GTK values then decide.
    std::optional<ColorScheme> portal;
    ColorScheme scheme = ColorScheme::Light;
    Handler handler;

    // Takes back what watch() registered, so that no callback arrives with a dangling pointer. A
    // pending portal call cannot be taken back: it is cancelled, and its callback still runs
    // later, with an error by which answered() knows not to touch the state.
    ~State() {
        g_cancellable_cancel(cancellable);
        if (name_watch != 0) g_bus_unwatch_name(name_watch);
        if (bus != nullptr) {
            if (changes != 0) g_dbus_connection_signal_unsubscribe(bus, changes);
            g_object_unref(bus);
        }
        if (gtk != nullptr) {
            if (theme_signal != 0) g_signal_handler_disconnect(gtk, theme_signal);
            g_object_unref(gtk);
        }
        g_object_unref(cancellable);
    }

    // A portal preference beats both GTK values: Light from the portal with a dark theme gives
    // Light. Without one, either GTK value is enough for Dark.
    ColorScheme resolve() const {
        if (portal) return *portal;
        return gtk_prefers_dark || gtk_theme_dark ? ColorScheme::Dark : ColorScheme::Light;
    }

    void update() {
        const ColorScheme now = resolve();
        if (now == scheme) return;
        // Stored before the handler is called, so current() already gives the new scheme inside
        // it.
        scheme = now;
        if (handler) {
            Handler call = handler;  // the handler may replace itself
            call(now);
        }
    }

    void read_gtk_theme() {
        gchar* name = nullptr;
        // GLib hands out a copy of the name, which is ours to free.
        g_object_get(gtk, "gtk-theme-name", &name, nullptr);
        gtk_theme_dark = names_dark(name) || names_dark(g_getenv("GTK_THEME"));
        g_free(name);
    }

    // Asks the portal; ReadOne first, Read on portals older than it.
    void ask(bool read_one) {
        // The expected type "(v)" turns a reply of another shape into an error, so take() can rely
        // on finding a child. The timeout of -1 is GDBus's default.
        g_dbus_connection_call(bus, portal_name, portal_path, settings_interface, read_one ? "ReadOne" : "Read",
                               g_variant_new("(ss)", appearance, scheme_key), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1,
                               cancellable, read_one ? on_read_one : on_read, this);
    }

    static void on_read_one(GObject* source, GAsyncResult* result, gpointer data) {
        answered(source, result, data, true);
    }
    static void on_read(GObject* source, GAsyncResult* result, gpointer data) { answered(source, result, data, false); }

    static void answered(GObject* source, GAsyncResult* result, gpointer data, bool read_one) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply == nullptr) {
            // A cancelled call belongs to a watch that is gone.
            const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
            // The portal is there but does not know the method. Only a failed ReadOne leads to the
            // second question, so a portal that knows neither method is not asked in a circle.
            const bool older = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
            g_error_free(error);
            if (cancelled) return;
            auto& state = *static_cast<State*>(data);
            if (older && read_one) {
                state.ask(false);
                return;
            }
            // After another failure an earlier preference no longer counts, and the theme decides
            // again.
            state.portal.reset();
            state.update();
            return;
        }
        auto& state = *static_cast<State*>(data);
        state.take(reply);
        g_variant_unref(reply);
        state.update();
    }

    void take(GVariant* reply) {
        GVariant* value = g_variant_get_child_value(reply, 0);
        portal = preference(value);
        g_variant_unref(value);
    }

    static void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                   GVariant* parameters, gpointer data) {
        auto& state = *static_cast<State*>(data);
        const gchar* space = nullptr;
        const gchar* key = nullptr;
        GVariant* value = nullptr;
        // The two strings are borrowed from the parameters and are not freed; the value is a new
        // reference and is released below even when the signal is about another setting.
        g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
        if (std::strcmp(space, appearance) == 0 && std::strcmp(key, scheme_key) == 0) {
            state.portal = preference(value);
            state.update();
        }
        g_variant_unref(value);
    }

    // GDBus also reports a name that already has an owner when the watch starts, so the portal may
    // be asked twice at the beginning. The later answer simply replaces the earlier one.
    static void on_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        static_cast<State*>(data)->ask(true);
    }
    static void on_vanished(GDBusConnection*, const gchar*, gpointer data) {
        auto& state = *static_cast<State*>(data);
        state.portal.reset();
        state.update();
    }
    static void on_theme_name(GObject*, GParamSpec*, gpointer data) {
        auto& state = *static_cast<State*>(data);
        state.read_gtk_theme();
        state.update();
    }
};

ColorSchemeWatch::ColorSchemeWatch(std::unique_ptr<State> state) : state_(std::move(state)) {}
ColorSchemeWatch::~ColorSchemeWatch() = default;

std::unique_ptr<ColorSchemeWatch> ColorSchemeWatch::watch(GDBusConnection* bus, GtkSettings* gtk) {
    auto state = std::make_unique<State>();
    State* raw = state.get();
    if (gtk != nullptr) {
        raw->gtk = GTK_SETTINGS(g_object_ref(gtk));
        gboolean prefers_dark = FALSE;
        g_object_get(gtk, "gtk-application-prefer-dark-theme", &prefers_dark, nullptr);
        raw->gtk_prefers_dark = prefers_dark != FALSE;
        raw->read_gtk_theme();
        raw->theme_signal = g_signal_connect(gtk, "notify::gtk-theme-name", G_CALLBACK(State::on_theme_name), raw);
    }
    // Both branches give a reference that ~State() releases. If the session bus cannot be reached
    // the pointer stays null, and the scheme follows GTK alone.
    raw->bus = bus != nullptr ? G_DBUS_CONNECTION(g_object_ref(bus)) : g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (raw->bus != nullptr) {
        // Subscribed before the question is sent, so a change made while the answer is under way
        // is not missed.
        raw->changes = g_dbus_connection_signal_subscribe(raw->bus, portal_name, settings_interface, "SettingChanged",
                                                          portal_path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                          State::on_setting_changed, raw, nullptr);
        raw->name_watch = g_bus_watch_name_on_connection(raw->bus, portal_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                         State::on_appeared, State::on_vanished, raw, nullptr);
        // Nothing waits for the portal, which may be slow or only startable:
        // the theme's scheme holds until its answer comes on the main loop.
        raw->ask(true);
    }
    // Set directly instead of through update(): the starting value is no change to report, and no
    // handler is set yet.
    raw->scheme = raw->resolve();
    return std::unique_ptr<ColorSchemeWatch>(new ColorSchemeWatch(std::move(state)));
}

ColorScheme ColorSchemeWatch::current() const { return state_->scheme; }

// The handler is not called with the present scheme; a caller that needs it reads current().
void ColorSchemeWatch::set_handler(Handler handler) { state_->handler = std::move(handler); }

}  // namespace desktop
