#pragma once

// Pieces of the tests' own portals: an object served from a thread of its
// own (the code under test waits for its answers on the test's thread), and
// the Request/Response answer every portal request gets.

#include <fmt/format.h>
#include <gio/gio.h>

#include <algorithm>
#include <string>

#include "../support/bus_thread.hpp"

namespace desktop::testing {

class ServedObject {
public:
    // `xml` holds one interface; calls and properties go to `vtable` with `data`.
    ServedObject(GDBusConnection* connection, const char* path, const char* xml, const GDBusInterfaceVTable* vtable,
                 gpointer data)
        : connection_(connection) {
        thread_.run([&] {
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
            object_ = g_dbus_connection_register_object(connection_, path, node->interfaces[0], vtable, data, nullptr,
                                                        nullptr);
            g_dbus_node_info_unref(node);
        });
    }

    ~ServedObject() {
        thread_.run([this] { g_dbus_connection_unregister_object(connection_, object_); });
    }

    ServedObject(const ServedObject&) = delete;
    ServedObject& operator=(const ServedObject&) = delete;

private:
    GDBusConnection* connection_;
    guint object_ = 0;
    BusThread thread_;
};

// The object path part a portal makes of a bus name: ":1.42" → "1_42".
inline std::string sender_part(const gchar* sender) {
    std::string name = sender + 1;
    std::replace(name.begin(), name.end(), '.', '_');
    return name;
}

// The request object of a portal request (its options last).
inline std::string request_path(const gchar* sender, GVariant* parameters) {
    GVariant* options = g_variant_get_child_value(parameters, g_variant_n_children(parameters) - 1);
    const gchar* handle_token = "t";
    g_variant_lookup(options, "handle_token", "&s", &handle_token);
    std::string request = fmt::format("/org/freedesktop/portal/desktop/request/{}/{}", sender_part(sender), handle_token);
    g_variant_unref(options);
    return request;
}

// Answers a portal request with its request object, then its Response.
inline void respond(GDBusConnection* connection, GDBusMethodInvocation* invocation, const gchar* sender,
                    GVariant* parameters, guint32 code, GVariantBuilder* results) {
    const std::string request = request_path(sender, parameters);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
    g_dbus_connection_emit_signal(connection, sender, request.c_str(), "org.freedesktop.portal.Request", "Response",
                                  g_variant_new("(ua{sv})", code, results), nullptr);
}

}  // namespace desktop::testing
