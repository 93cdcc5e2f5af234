/*
 * Plays the desktop's notification daemon: the constructor exports one object on the given
 * connection, and each Notify that reaches it is copied into a list the test reads. Calls are
 * dispatched in the constructing thread's default main context, so that context has to run before
 * anything is recorded, and the list needs no lock while it is read on that thread.
 */
#pragma once

// A notification server of a test (org.freedesktop.Notifications on a private
// bus): it records every Notify call.

#include <gio/gio.h>

#include <string>
#include <vector>

namespace desktop::testing {

class NotificationServer {
public:
    struct Call {
        std::string app_name;
        std::string summary;
        std::string body;
    };

    explicit NotificationServer(GDBusConnection* connection) : connection_(connection) {
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
        static const GDBusInterfaceVTable vtable{&NotificationServer::on_call, nullptr, nullptr, {}};
        // The registration holds its own reference to the interface, so the node can be freed
        // below. It also holds this raw pointer, so the server must stay at its address until the
        // destructor unregisters it.
        id_ = g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications", node->interfaces[0],
                                                &vtable, this, nullptr, nullptr);
        g_dbus_node_info_unref(node);
    }
    ~NotificationServer() { g_dbus_connection_unregister_object(connection_, id_); }

    std::vector<Call> calls;

private:
    static constexpr const char* kInterface = R"xml(<node><interface name="org.freedesktop.Notifications">
      <method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
        <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
        <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
    </interface></node>)xml";

    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                        GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<NotificationServer*>(data);
        const gchar* app = nullptr;
        const gchar* summary = nullptr;
        const gchar* body = nullptr;
        // The &s format borrows text owned by the parameters; the strings of Call make the copies
        // that outlast this call.
        g_variant_get_child(parameters, 0, "&s", &app);
        g_variant_get_child(parameters, 3, "&s", &summary);
        g_variant_get_child(parameters, 4, "&s", &body);
        self->calls.push_back({app, summary, body});
        // The call is recorded first, so the first reply carries 41 + 1 = 42 and the second 43.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 41u + static_cast<guint32>(self->calls.size())));
    }

    GDBusConnection* connection_;
    guint id_ = 0;
};

}  // namespace desktop::testing
