/*
 * Serves a single setting, the colour scheme, over D-Bus, so that tests can change it, delay its
 * reads or take the service away. The public methods pass their work to one BusThread and wait for
 * it, and the D-Bus callbacks run on that same thread, so the portal's state needs no lock there.
 * The exception is the flag telling that the bus name is owned, which the test's thread reads
 * under a mutex. A read is either answered at once or queued, and a queued one gets its value when
 * it is answered, not when it arrived.
 */
#pragma once

// A small desktop portal with only its Settings interface, as a desktop
// offers it: the colour scheme under org.freedesktop.appearance.

#include "bus_thread.hpp"
#include "private_bus.hpp"

#include <gio/gio.h>

#include <cstring>
#include <deque>
#include <mutex>
#include <string>

namespace desktop::testing {

class SettingsPortal {
public:
    // `version` 1 portals have no ReadOne and wrap Read's value twice.
    SettingsPortal(const PrivateBus& bus, guint32 color_scheme, int version = 2)
        : scheme_(color_scheme), version_(version) {
        // GDBus delivers callbacks to the context that is thread-default at registration, so start
        // must run on the portal's thread. Capturing bus by reference works because run returns
        // only after start has finished.
        thread_.run([this, &bus] { start(bus); });
        // The name is acquired later, from the thread's loop, so this polls for up to 5000 sleeps
        // of 1 ms, about 5 s. On a timeout or a failed connection the constructor still returns,
        // and running() stays false.
        for (int i = 0; i < 5000 && !running(); ++i) g_usleep(1000);
    }
    ~SettingsPortal() { vanish(); }

    bool running() const {
        std::lock_guard lock(mutex_);
        return owned_;
    }

    // The user picks another style: the value changes and the portal says so.
    void set_color_scheme(guint32 scheme) {
        thread_.run([this, scheme] {
            scheme_ = scheme;
            g_dbus_connection_emit_signal(connection_, nullptr, "/org/freedesktop/portal/desktop",
                                          "org.freedesktop.portal.Settings", "SettingChanged",
                                          g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme",
                                                        g_variant_new_uint32(scheme)),
                                          nullptr);
            // Writes the signal out before the call returns, so it doesn't linger in the
            // connection's queue.
            g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
        });
    }

    // The portal takes its time: reads are held until answered one by one.
    void hold_reads() {
        // Nothing sets this back: once held, matching reads wait for answer_first_read or vanish.
        // Reads of other keys still get their error at once.
        thread_.run([this] { hold_ = true; });
    }
    int reads_held() {
        int held = 0;
        thread_.run([this, &held] { held = static_cast<int>(held_.size()); });
        return held;
    }
    // Answers the oldest read held with the value now.
    void answer_first_read() {
        thread_.run([this] {
            if (held_.empty()) return;
            GDBusMethodInvocation* invocation = held_.front();
            held_.pop_front();
            // A read held while the scheme was 1 and answered after set_color_scheme(2) returns 2.
            answer(invocation);
        });
    }

    void vanish() {
        thread_.run([this] {
            // Held calls get their error while the connection is still open, so no caller is left
            // waiting for its timeout.
            for (GDBusMethodInvocation* invocation : held_) {
                g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "gone");
            }
            held_.clear();
            // Makes a second call do nothing, as when a test calls vanish and the destructor
            // follows.
            if (connection_ == nullptr) return;
            g_bus_unown_name(owner_);
            g_dbus_connection_unregister_object(connection_, registration_);
            g_dbus_connection_close_sync(connection_, nullptr, nullptr);
            g_object_unref(connection_);
            connection_ = nullptr;
            std::lock_guard lock(mutex_);
            owned_ = false;
        });
    }

private:
    void start(const PrivateBus& bus) {
        connection_ = bus.connect();
        if (connection_ == nullptr) return;
        // Without ReadOne in the XML, GDBus itself rejects that call as an unknown method, and
        // on_call never sees it.
        const std::string xml = std::string(R"(<node><interface name="org.freedesktop.portal.Settings">
          <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/>
            <arg type="v" direction="out"/></method>)") +
                                (version_ >= 2 ? R"(<method name="ReadOne"><arg type="s" direction="in"/>
            <arg type="s" direction="in"/><arg type="v" direction="out"/></method>)"
                                               : "") +
                                R"(<signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
          <property name="version" type="u" access="read"/>
        </interface></node>)";
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml.c_str(), nullptr);
        static const GDBusInterfaceVTable vtable{on_call, on_get, nullptr, {}};
        registration_ = g_dbus_connection_register_object(connection_, "/org/freedesktop/portal/desktop",
                                                          info->interfaces[0], &vtable, this, nullptr, nullptr);
        g_dbus_node_info_unref(info);
        // The object is registered before the name is requested, so a client that sees the name
        // finds the object there.
        owner_ = g_bus_own_name_on_connection(connection_, "org.freedesktop.portal.Desktop",
                                              G_BUS_NAME_OWNER_FLAGS_NONE, on_acquired, nullptr, this, nullptr);
    }

    static void on_acquired(GDBusConnection*, const gchar*, gpointer data) {
        auto& self = *static_cast<SettingsPortal*>(data);
        std::lock_guard lock(self.mutex_);
        self.owned_ = true;
    }

    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto& self = *static_cast<SettingsPortal*>(data);
        const gchar* space = nullptr;
        const gchar* key = nullptr;
        // With & the strings are borrowed from parameters and must not be freed.
        g_variant_get(parameters, "(&s&s)", &space, &key);
        if (std::strcmp(space, "org.freedesktop.appearance") != 0 || std::strcmp(key, "color-scheme") != 0) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound",
                                                       "Requested setting not found");
            return;
        }
        if (self.hold_) {
            self.held_.push_back(invocation);
            return;
        }
        self.answer(invocation);
    }

    // The method name decides the wrapping, not version_: for scheme 1, ReadOne returns a variant
    // holding uint32 1, while Read returns a variant holding a variant holding uint32 1.
    void answer(GDBusMethodInvocation* invocation) {
        GVariant* value = g_variant_new_uint32(scheme_);
        // Read wraps the value in one more variant, as the portal always did.
        if (std::strcmp(g_dbus_method_invocation_get_method_name(invocation), "Read") == 0) {
            value = g_variant_new_variant(value);
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    }

    static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                            gpointer data) {
        return g_variant_new_uint32(static_cast<guint32>(static_cast<SettingsPortal*>(data)->version_));
    }

    // Declared first, so it is destroyed last, after the fields its callbacks use; the
    // destructor's vanish needs it still running.
    BusThread thread_;
    GDBusConnection* connection_ = nullptr;
    guint registration_ = 0;
    guint owner_ = 0;
    guint32 scheme_;
    int version_;
    bool hold_ = false;
    std::deque<GDBusMethodInvocation*> held_;  // each answered once, which frees it

    // Guards owned_ alone.
    mutable std::mutex mutex_;
    bool owned_ = false;
};

}  // namespace desktop::testing
