/*
 * Shows a desktop notification over D-Bus without blocking the caller. send_notification packs the
 * arguments and asks for the session bus, on_bus sends the Notify call, and on_reply reads the id
 * from the answer. The callback travels along as heap data that each step takes back into a
 * unique_ptr, and it gets either the id or an error. The steps run from the GLib main context, so
 * a main loop must be running.
 */
#include "desktop/linux/notifications.hpp"

#include <gio/gio.h>

#include <memory>
#include <utility>

namespace desktop {

namespace {

constexpr int kCallTimeoutMs = 10000;

using Done = std::function<void(tl::expected<std::uint32_t, Error>)>;

struct GErrorDeleter {
    void operator()(GError* e) const { g_error_free(e); }
};

struct Call {
    GVariant* parameters;  // floating until the call takes it
    Done done;
};

// The callback is optional; an empty std::function would throw when called.
void finish(Done& done, tl::expected<std::uint32_t, Error> outcome) {
    if (done) done(std::move(outcome));
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Done> done(static_cast<Done*>(data));
    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw);
    std::unique_ptr<GError, GErrorDeleter> error(raw);
    if (reply == nullptr) return finish(*done, tl::unexpected(Error{std::string("notification not shown: ") + error->message}));
    guint32 id = 0;
    g_variant_get(reply, "(u)", &id);
    g_variant_unref(reply);
    finish(*done, id);
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Call> call(static_cast<Call*>(data));
    GError* raw = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &raw);
    std::unique_ptr<GError, GErrorDeleter> error(raw);
    if (bus == nullptr) {
        // No call takes the floating parameters on this path: sinking turns them into a plain
        // reference, which the unref then frees.
        g_variant_unref(g_variant_ref_sink(call->parameters));
        return finish(call->done, tl::unexpected(Error{std::string("no session bus: ") + error->message}));
    }
    g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                           "org.freedesktop.Notifications", "Notify", call->parameters, G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &on_reply,
                           new Done(std::move(call->done)));
    // The pending call keeps its own reference to the connection.
    g_object_unref(bus);
}

}  // namespace

void send_notification(const Notification& notification, Done done) {
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // Both builders are consumed here and give empty arrays. The 0 replaces no earlier
    // notification; -1 leaves the display time to the server.
    GVariant* parameters = g_variant_new("(susssasa{sv}i)", notification.app_name.c_str(), 0u,
                                         notification.icon.c_str(), notification.summary.c_str(),
                                         notification.body.c_str(), &actions, &hints, -1);
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, &on_bus, new Call{parameters, std::move(done)});
}

}  // namespace desktop
