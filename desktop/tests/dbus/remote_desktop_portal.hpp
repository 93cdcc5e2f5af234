#pragma once

// A small RemoteDesktop portal of a test (org.freedesktop.portal.Desktop on a
// private bus): it asks "the user" at each Start that brings no grant of its
// own, answers as told, hands out a new grant per Start, and records the
// devices asked for and every key event.

#include <fmt/format.h>
#include <gio/gio.h>

#include "served_object.hpp"

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace desktop::testing {

class FakeRemoteDesktopPortal {
public:
    struct Key {
        int keysym;
        unsigned pressed;
        bool operator==(const Key&) const = default;
    };
    struct Selected {
        unsigned types = 0;
        unsigned persist_mode = 0;
        std::optional<std::string> restore_token;
        bool operator==(const Selected&) const = default;
    };

    explicit FakeRemoteDesktopPortal(GDBusConnection* connection)
        : served_(connection, "/org/freedesktop/portal/desktop", kXml, &kVtable, this) {}

    // Called on the portal's thread as each key event arrives, before it is
    // answered. Set before the first paste.
    std::function<void(const Key&)> on_key;

    // What the desktop says it offers (1 keyboard, 2 pointer).
    void offer(unsigned device_types) {
        std::lock_guard lock(mutex_);
        device_types_ = device_types;
    }
    // The user's answer to the next consent dialogs: 0 granted, 1 declined.
    void answer_with(guint32 code) {
        std::lock_guard lock(mutex_);
        code_ = code;
    }
    // The consent dialog stays open: Start never answers.
    void never_answer() {
        std::lock_guard lock(mutex_);
        silent_ = true;
    }
    // The desktop keeps no grants (xdg-desktop-portal 1.16 hands out no
    // restore token): every Start asks the user.
    void keep_no_grants() {
        std::lock_guard lock(mutex_);
        grantless_ = true;
    }
    // The desktop ends every session it started (the user stopped sharing).
    void close_sessions() {
        std::lock_guard lock(mutex_);
        started_.clear();
    }

    int consents_asked() {
        std::lock_guard lock(mutex_);
        return asked_;
    }
    std::vector<Selected> selected() {
        std::lock_guard lock(mutex_);
        return selected_;
    }
    std::vector<Key> keys() {
        std::lock_guard lock(mutex_);
        return keys_;
    }
    // The grants handed out, the newest last.
    std::vector<std::string> grants() {
        std::lock_guard lock(mutex_);
        return grants_;
    }

private:
    static constexpr const char* kXml = R"xml(<node><interface name="org.freedesktop.portal.RemoteDesktop">
      <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
      <method name="SelectDevices"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
        <arg type="o" direction="out"/></method>
      <method name="Start"><arg type="o" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
        <arg type="o" direction="out"/></method>
      <method name="NotifyKeyboardKeysym"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
        <arg type="i" direction="in"/><arg type="u" direction="in"/></method>
      <property name="AvailableDeviceTypes" type="u" access="read"/>
      <property name="version" type="u" access="read"/>
    </interface></node>)xml";

    static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                 GError**, gpointer data) {
        auto& self = *static_cast<FakeRemoteDesktopPortal*>(data);
        if (std::string(name) == "version") return g_variant_new_uint32(2);
        std::lock_guard lock(self.mutex_);
        return g_variant_new_uint32(self.device_types_);
    }

    static void on_call(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*,
                        const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto& self = *static_cast<FakeRemoteDesktopPortal*>(data);
        const std::string name(method);
        std::lock_guard lock(self.mutex_);
        if (name == "NotifyKeyboardKeysym") {
            const gchar* session = nullptr;
            gint keysym = 0;
            guint32 state = 0;
            g_variant_get(parameters, "(&o@a{sv}iu)", &session, nullptr, &keysym, &state);
            if (self.started_.count(session) == 0) {
                g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                           "Invalid session");
                return;
            }
            self.keys_.push_back({keysym, state});
            if (self.on_key) self.on_key(self.keys_.back());
            g_dbus_method_invocation_return_value(invocation, nullptr);
            return;
        }
        GVariant* options = g_variant_get_child_value(parameters, g_variant_n_children(parameters) - 1);
        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
        guint32 code = 0;
        if (name == "CreateSession") {
            const gchar* session_token = "s";
            g_variant_lookup(options, "session_handle_token", "&s", &session_token);
            const std::string session =
                fmt::format("/org/freedesktop/portal/desktop/session/{}/{}", sender_part(sender), session_token);
            g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(session.c_str()));
        } else if (name == "SelectDevices") {
            Selected asked;
            g_variant_lookup(options, "types", "u", &asked.types);
            g_variant_lookup(options, "persist_mode", "u", &asked.persist_mode);
            const gchar* restore = nullptr;
            if (g_variant_lookup(options, "restore_token", "&s", &restore)) asked.restore_token = restore;
            self.selected_.push_back(asked);
        } else {
            const gchar* session = nullptr;
            g_variant_get_child(parameters, 0, "&o", &session);
            if (self.silent_) {
                ++self.asked_;
                g_variant_builder_clear(&results);
                g_variant_unref(options);
                g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request_path(sender, parameters).c_str()));
                return;
            }
            // A grant of ours, not used before, opens the session without asking.
            const auto& last = self.selected_.back().restore_token;
            const bool restored = last && self.unused_.erase(*last) == 1;
            if (!restored) {
                ++self.asked_;
                code = self.code_;
            }
            if (code == 0) {
                self.started_.insert(session);
                self.grants_.push_back(fmt::format("grant-{}", self.grants_.size() + 1));
                self.unused_.insert(self.grants_.back());
                g_variant_builder_add(&results, "{sv}", "devices", g_variant_new_uint32(self.selected_.back().types));
                if (!self.grantless_) {
                    g_variant_builder_add(&results, "{sv}", "restore_token",
                                          g_variant_new_string(self.grants_.back().c_str()));
                }
            }
        }
        respond(connection, invocation, sender, parameters, code, &results);
        g_variant_unref(options);
    }

    static constexpr GDBusInterfaceVTable kVtable{&FakeRemoteDesktopPortal::on_call,
                                                  &FakeRemoteDesktopPortal::on_property, nullptr, {}};

    unsigned device_types_ = 1;
    std::mutex mutex_;
    guint32 code_ = 0;
    bool silent_ = false;
    bool grantless_ = false;
    int asked_ = 0;
    std::vector<Selected> selected_;
    std::set<std::string> started_;
    std::set<std::string> unused_;
    std::vector<std::string> grants_;
    std::vector<Key> keys_;
    ServedObject served_;  // last: it serves until the members above are gone
};

}  // namespace desktop::testing
