#include "desktop/linux/tray_host_watch.hpp"

#include <gio/gio.h>

#include <cstring>
#include <utility>
#include <vector>

namespace desktop {

namespace {

constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";
constexpr const char* watcher_interface = "org.kde.StatusNotifierWatcher";
constexpr const char* host_property = "IsStatusNotifierHostRegistered";
// How long a watcher that does not answer is given before it counts as no
// host: long enough for a busy session, short enough for a window that
// shows when there is no tray.
constexpr guint first_answer_ms = 1000;
// A system tray embeds the icon after the indicator has given up on a
// StatusNotifier host (a tenth of a second) and the tray has answered.
constexpr guint first_dock_ms = 3000;

GVariant* host_query() { return g_variant_new("(ss)", watcher_interface, host_property); }

// The property's value in a Get reply; none registered when it is no boolean.
bool host_in_reply(GVariant* reply) {
    GVariant* boxed = nullptr;
    g_variant_get(reply, "(v)", &boxed);
    const bool present = g_variant_is_of_type(boxed, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(boxed);
    g_variant_unref(boxed);
    return present;
}

}  // namespace

struct TrayHostWatch::State {
    GDBusConnection* bus = nullptr;
    GCancellable* cancellable = g_cancellable_new();
    guint name_watch = 0;
    guint watcher_signals = 0;
    guint property_signals = 0;
    guint first_limit = 0;
    bool host = false;     // a StatusNotifier host is registered
    bool docked = false;   // the icon sits in a system tray
    bool host_known = false;
    bool dock_expected = false;
    bool present = false;  // as last told
    bool known = false;
    std::vector<Handler> when_known;
    Handler handler;

    ~State() {
        g_cancellable_cancel(cancellable);
        if (first_limit != 0) g_source_remove(first_limit);
        if (name_watch != 0) g_bus_unwatch_name(name_watch);
        if (bus != nullptr) {
            if (watcher_signals != 0) g_dbus_connection_signal_unsubscribe(bus, watcher_signals);
            if (property_signals != 0) g_dbus_connection_signal_unsubscribe(bus, property_signals);
            g_object_unref(bus);
        }
        g_object_unref(cancellable);
    }

    void set(bool now) {
        host = now;
        host_known = true;
        settle();
    }

    void set_docked(bool now) {
        docked = now;
        settle();
    }

    void settle() {
        const bool now = host || docked;
        if (!known) {
            // Without a host, a dock that is still to come is waited for.
            if (now || (host_known && !dock_expected)) first(now);
            return;
        }
        if (now == present) return;
        present = now;
        if (handler) {
            // The handler may replace itself.
            Handler call = handler;
            call(now);
        }
    }

    // The first answer goes to those waiting for it, not to the handler.
    void first(bool now) {
        known = true;
        present = now;
        if (first_limit != 0) g_source_remove(std::exchange(first_limit, 0));
        // A callback may add another.
        for (Handler& then : std::exchange(when_known, {})) then(now);
    }

    static gboolean on_first_limit(gpointer data) {
        auto& state = *static_cast<State*>(data);
        state.first_limit = 0;
        state.first(state.host || state.docked);
        return G_SOURCE_REMOVE;
    }

    // Asks the watcher; the answer arrives on the main loop.
    void ask() {
        g_dbus_connection_call(bus, watcher_name, watcher_path, "org.freedesktop.DBus.Properties", "Get", host_query(),
                               G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, cancellable, on_answer,
                               this);
    }

    static void on_answer(GObject* source, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply == nullptr) {
            // A cancelled call belongs to a watch that is gone.
            const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
            g_error_free(error);
            if (!cancelled) static_cast<State*>(data)->set(false);
            return;
        }
        static_cast<State*>(data)->set(host_in_reply(reply));
        g_variant_unref(reply);
    }

    static void on_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        static_cast<State*>(data)->ask();
    }
    static void on_vanished(GDBusConnection*, const gchar*, gpointer data) { static_cast<State*>(data)->set(false); }

    static void on_watcher_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                                  GVariant*, gpointer data) {
        auto& state = *static_cast<State*>(data);
        if (std::strcmp(signal, "StatusNotifierHostRegistered") == 0) {
            state.set(true);
        } else if (std::strcmp(signal, "StatusNotifierHostUnregistered") == 0) {
            state.ask();  // another host may still be there
        }
    }

    static void on_properties_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                      GVariant* parameters, gpointer data) {
        auto& state = *static_cast<State*>(data);
        const gchar* interface = nullptr;
        GVariant* changed = nullptr;
        const gchar** invalidated = nullptr;
        g_variant_get(parameters, "(&s@a{sv}^a&s)", &interface, &changed, &invalidated);
        if (std::strcmp(interface, watcher_interface) == 0) {
            GVariant* value = g_variant_lookup_value(changed, host_property, G_VARIANT_TYPE_BOOLEAN);
            if (value != nullptr) {
                state.set(g_variant_get_boolean(value));
                g_variant_unref(value);
            } else if (invalidated != nullptr && g_strv_contains(invalidated, host_property)) {
                state.ask();
            }
        }
        g_variant_unref(changed);
        g_free(invalidated);
    }
};

TrayHostWatch::TrayHostWatch(std::unique_ptr<State> state) : state_(std::move(state)) {}
TrayHostWatch::~TrayHostWatch() = default;

std::unique_ptr<TrayHostWatch> TrayHostWatch::watch(GDBusConnection* bus, bool dock_expected) {
    auto state = std::make_unique<State>();
    state->dock_expected = dock_expected;
    state->bus = bus != nullptr ? G_DBUS_CONNECTION(g_object_ref(bus)) : g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (state->bus == nullptr) {
        state->host_known = true;
        if (!dock_expected) state->known = true;
        else state->first_limit = g_timeout_add(first_dock_ms, State::on_first_limit, state.get());
        return std::unique_ptr<TrayHostWatch>(new TrayHostWatch(std::move(state)));
    }
    State* raw = state.get();
    raw->watcher_signals = g_dbus_connection_signal_subscribe(
        raw->bus, watcher_name, watcher_interface, nullptr, watcher_path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        State::on_watcher_signal, raw, nullptr);
    raw->property_signals = g_dbus_connection_signal_subscribe(
        raw->bus, watcher_name, "org.freedesktop.DBus.Properties", "PropertiesChanged", watcher_path,
        watcher_interface, G_DBUS_SIGNAL_FLAGS_NONE, State::on_properties_changed, raw, nullptr);
    raw->first_limit = g_timeout_add(dock_expected ? first_dock_ms : first_answer_ms, State::on_first_limit, raw);
    // The bus answers first whether a watcher is there; one that is, is
    // asked then, and again when it comes back (a restart of the panel).
    raw->name_watch = g_bus_watch_name_on_connection(raw->bus, watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                     State::on_appeared, State::on_vanished, raw, nullptr);
    return std::unique_ptr<TrayHostWatch>(new TrayHostWatch(std::move(state)));
}

bool TrayHostWatch::present() const { return state_->present; }

bool TrayHostWatch::known() const { return state_->known; }

void TrayHostWatch::when_known(Handler then) {
    if (state_->known) return then(state_->present);
    state_->when_known.push_back(std::move(then));
}

void TrayHostWatch::set_handler(Handler handler) { state_->handler = std::move(handler); }

void TrayHostWatch::set_docked(bool docked) { state_->set_docked(docked); }

}  // namespace desktop
