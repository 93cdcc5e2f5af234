#pragma once

// A small StatusNotifier watcher, as a panel runs it: items register with
// it, and it tells whether a host (the panel's tray) is registered. It
// answers from a thread of its own, as another process would, so that the
// code under test may wait for it.

#include "bus_thread.hpp"
#include "private_bus.hpp"

#include <gio/gio.h>

#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace desktop::testing {

class StatusNotifierWatcher {
public:
    // Registered item: the bus name of its owner and its object path.
    struct Item {
        std::string bus_name;
        std::string path;
    };

    // On a bus that gives new connections of their own (a PrivateBus, or
    // any other with connect()).
    template <typename Bus>
    StatusNotifierWatcher(const Bus& bus, bool host) : host_(host) {
        thread_.run([this, &bus] { start(bus.connect()); });
        for (int i = 0; i < 5000 && !running(); ++i) g_usleep(1000);
    }

    ~StatusNotifierWatcher() { vanish(); }

    bool running() const {
        std::lock_guard lock(mutex_);
        return owned_;
    }

    // A host registers or goes, as a panel's tray starts or ends.
    void set_host(bool host) {
        thread_.run([this, host] { change_host(host); });
    }

    // The watcher takes its time: its reads of one property (Get) are held
    // until answered one by one (or until it leaves).
    void hold_reads() {
        thread_.run([this] { hold_ = true; });
    }
    int reads_held() {
        int held = 0;
        thread_.run([this, &held] { held = static_cast<int>(held_.size()); });
        return held;
    }
    void answer_first_read() {
        thread_.run([this] {
            if (held_.empty()) return;
            GDBusMethodInvocation* invocation = held_.front();
            held_.pop_front();
            read(invocation);
        });
    }

    // The watcher leaves the bus, as when the panel ends.
    void vanish() {
        thread_.run([this] { leave(); });
    }

    std::vector<Item> items() const {
        std::lock_guard lock(mutex_);
        return items_;
    }

private:
    void start(GDBusConnection* connection) {
        connection_ = connection;
        if (connection_ == nullptr) return;
        static const char* xml = R"(<node><interface name="org.kde.StatusNotifierWatcher">
          <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
          <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
          <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
          <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
          <property name="ProtocolVersion" type="i" access="read"/>
          <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
          <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
          <signal name="StatusNotifierHostRegistered"/>
          <signal name="StatusNotifierHostUnregistered"/>
        </interface></node>)";
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
        // Property reads come to on_call, which may hold them.
        static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
        registration_ = g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher",
                                                          info->interfaces[0], &vtable, this, nullptr, nullptr);
        g_dbus_node_info_unref(info);
        owner_ = g_bus_own_name_on_connection(connection_, "org.kde.StatusNotifierWatcher",
                                              G_BUS_NAME_OWNER_FLAGS_NONE, on_acquired, nullptr, this, nullptr);
    }

    void change_host(bool host) {
        if (host == host_ || connection_ == nullptr) return;
        host_ = host;
        emit(host ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered", nullptr);
        GVariantBuilder changed;
        g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&changed, "{sv}", "IsStatusNotifierHostRegistered", g_variant_new_boolean(host));
        g_dbus_connection_emit_signal(connection_, nullptr, "/StatusNotifierWatcher",
                                      "org.freedesktop.DBus.Properties", "PropertiesChanged",
                                      g_variant_new("(sa{sv}as)", "org.kde.StatusNotifierWatcher", &changed, nullptr),
                                      nullptr);
        g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
    }

    void leave() {
        for (GDBusMethodInvocation* invocation : held_) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "gone");
        }
        held_.clear();
        if (connection_ == nullptr) return;
        if (owner_ != 0) g_bus_unown_name(owner_);
        if (registration_ != 0) g_dbus_connection_unregister_object(connection_, registration_);
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
        connection_ = nullptr;
        std::lock_guard lock(mutex_);
        owned_ = false;
    }

    void emit(const char* signal, GVariant* parameters) {
        g_dbus_connection_emit_signal(connection_, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                      signal, parameters, nullptr);
    }

    static void on_acquired(GDBusConnection*, const gchar*, gpointer data) {
        auto& self = *static_cast<StatusNotifierWatcher*>(data);
        std::lock_guard lock(self.mutex_);
        self.owned_ = true;
    }

    static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto& self = *static_cast<StatusNotifierWatcher*>(data);
        if (std::strcmp(g_dbus_method_invocation_get_interface_name(invocation), "org.freedesktop.DBus.Properties") == 0) {
            const bool one = std::strcmp(g_dbus_method_invocation_get_method_name(invocation), "Get") == 0;
            if (!self.hold_ || !one) return self.read(invocation);
            self.held_.push_back(invocation);
            return;
        }
        const gchar* service = nullptr;
        g_variant_get(parameters, "(&s)", &service);
        if (std::strcmp(method, "RegisterStatusNotifierItem") == 0) {
            {
                // An item names its object path, or a bus name with the usual path.
                std::lock_guard lock(self.mutex_);
                if (service[0] == '/') {
                    self.items_.push_back({sender, service});
                } else {
                    self.items_.push_back({service, "/StatusNotifierItem"});
                }
            }
            self.emit("StatusNotifierItemRegistered", g_variant_new("(s)", service));
        } else {
            self.change_host(true);
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    GVariant* property(const char* name) {
        if (std::strcmp(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(host_);
        if (std::strcmp(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
        GVariantBuilder names;
        g_variant_builder_init(&names, G_VARIANT_TYPE("as"));
        std::lock_guard lock(mutex_);
        for (const Item& item : items_) g_variant_builder_add(&names, "s", (item.bus_name + item.path).c_str());
        return g_variant_builder_end(&names);
    }

    // Answers Get or GetAll.
    void read(GDBusMethodInvocation* invocation) {
        GVariant* parameters = g_dbus_method_invocation_get_parameters(invocation);
        if (std::strcmp(g_dbus_method_invocation_get_method_name(invocation), "Get") == 0) {
            const gchar* name = nullptr;
            g_variant_get(parameters, "(&s&s)", nullptr, &name);
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", property(name)));
            return;
        }
        GVariantBuilder all;
        g_variant_builder_init(&all, G_VARIANT_TYPE("a{sv}"));
        for (const char* name : {"RegisteredStatusNotifierItems", "IsStatusNotifierHostRegistered", "ProtocolVersion"}) {
            g_variant_builder_add(&all, "{sv}", name, property(name));
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(a{sv})", &all));
    }

    BusThread thread_;
    // Used on the watcher's thread only.
    GDBusConnection* connection_ = nullptr;
    guint registration_ = 0;
    guint owner_ = 0;
    bool host_ = false;
    bool hold_ = false;
    std::deque<GDBusMethodInvocation*> held_;  // each answered once, which frees it

    mutable std::mutex mutex_;
    bool owned_ = false;
    std::vector<Item> items_;
};

}  // namespace desktop::testing
