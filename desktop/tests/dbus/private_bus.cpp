/*
 * Starts a throwaway bus daemon and opens a separate connection to it for the test's services. The
 * service directory must be added before the daemon starts, and the connection must be closed
 * before it stops.
 */
#include "private_bus.hpp"

namespace desktop::testing {

PrivateBus::PrivateBus(const char* service_dir) {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    if (service_dir != nullptr) g_test_dbus_add_service_dir(bus_, service_dir);
    g_test_dbus_up(bus_);
    const gchar* address = g_test_dbus_get_bus_address(bus_);
    if (address == nullptr) return;
    // Opened by address, this connection is not the shared one g_bus_get hands out, so services
    // and client talk as two peers. On failure it stays null and up() reports false.
    service_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
}

PrivateBus::~PrivateBus() {
    if (service_ != nullptr) {
        g_dbus_connection_close_sync(service_, nullptr, nullptr);
        g_object_unref(service_);
    }
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
}

bool PrivateBus::own_name(const std::string& name) {
    GVariant* reply = g_dbus_connection_call_sync(service_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", name.c_str(), 4u /* do not queue */),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply == nullptr) return false;
    guint32 answer = 0;
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
    // Asking again for a name this connection already owns is answered with 4, so that returns
    // false too.
    return answer == 1;  // primary owner
}

}  // namespace desktop::testing
