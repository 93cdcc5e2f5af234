/*
 * Plays the desktop side of the GlobalShortcuts portal, so a client can be tested without a real
 * desktop. A client creates a session, then binds shortcuts; each request is answered with a
 * request object and, unless the portal is silenced, a Response signal sent to the caller. The
 * test sets the modes beforehand and reads the records afterwards from its own thread while calls
 * arrive on the serving thread, so one mutex guards both. Signals the test emits name the latest
 * session, so a session has to be created first.
 */
#pragma once

// A small GlobalShortcuts portal of a test (org.freedesktop.portal.Desktop on
// a private bus): it binds what it is asked for, reports "Press <preferred
// trigger>" as each trigger, and can refuse, change a trigger or emit.

#include <fmt/format.h>
#include <gio/gio.h>

#include "served_object.hpp"

#include <algorithm>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace desktop::testing {

inline constexpr const char* kPath = "/org/freedesktop/portal/desktop";
inline constexpr const char* kInterface = "org.freedesktop.portal.GlobalShortcuts";

// The portal serves from a thread of its own: the client waits for its
// answers on the test's thread.
class FakePortal {
public:
    // One shortcut as the client asked for it; a key the client left out is kept as an empty
    // string.
    struct Bound {
        std::string id;
        std::string description;
        std::string preferred_trigger;
        bool operator==(const Bound&) const = default;
    };

    // Without shortcuts the same path serves only the Settings interface, so the portal is present
    // on the bus but GlobalShortcuts is not found there.
    FakePortal(GDBusConnection* connection, bool has_shortcuts)
        : connection_(connection),
          served_(connection, kPath, has_shortcuts ? kShortcutsXml : kOtherXml, &kVtable, this) {}

    // How the next requests end: 0 granted, 1 declined by the user.
    void answer_with(guint32 code) {
        std::lock_guard lock(mutex_);
        // Stays in force for later requests until set again, and applies to CreateSession as well
        // as BindShortcuts.
        code_ = code;
    }

    // Answers success and binds nothing, with an empty list of shortcuts, as
    // Plasma 5.27's portal does (it opens its shortcut settings instead).
    void bind_nothing() {
        std::lock_guard lock(mutex_);
        bind_nothing_ = true;
    }

    // The desktop asks the user, who never answers: BindShortcuts gets its
    // request object and no Response.
    void never_answer() {
        std::lock_guard lock(mutex_);
        silent_ = true;
    }

    // The portal takes its time to say its version: reads are held until
    // answered, the oldest first.
    void hold_version_reads() {
        std::lock_guard lock(mutex_);
        hold_version_ = true;
    }
    // Lets a test wait until a read has really arrived before it goes on.
    int version_reads_held() {
        std::lock_guard lock(mutex_);
        return static_cast<int>(held_.size());
    }
    void answer_first_version_read() {
        GDBusMethodInvocation* invocation = nullptr;
        {
            std::lock_guard lock(mutex_);
            // With nothing held this does nothing, so a test should see a held read first.
            if (held_.empty()) return;
            invocation = held_.front();
            held_.pop_front();
        }
        // Answered after the lock is released. The invocation has already left the queue, so the
        // destructor cannot answer it a second time.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", g_variant_new_uint32(1)));
    }

    ~FakePortal() {
        std::lock_guard lock(mutex_);
        // Reads still held get an error, so their callers are not left waiting and the invocations
        // are released.
        for (GDBusMethodInvocation* invocation : held_) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "gone");
        }
    }

    std::vector<Bound> bound() {
        std::lock_guard lock(mutex_);
        return bound_;
    }
    // Counts BindShortcuts calls, including those that were declined, left silent or bound
    // nothing.
    int binds() {
        std::lock_guard lock(mutex_);
        return binds_;
    }
    std::string session() {
        std::lock_guard lock(mutex_);
        return session_;
    }

    void emit(const char* signal, const std::string& id) {
        // No destination is given, so the signal is broadcast to whoever subscribed. session()
        // takes the mutex itself, so this must not be called with the mutex held.
        g_dbus_connection_emit_signal(connection_, nullptr, kPath, kInterface, signal,
                                      g_variant_new("(ost@a{sv})", session().c_str(), id.c_str(), guint64{1},
                                                    g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
                                      nullptr);
    }

    // The user picks another trigger in the desktop's settings.
    void change_trigger(const std::string& id, const std::string& trigger) {
        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&properties, "{sv}", "trigger_description", g_variant_new_string(trigger.c_str()));
        GVariantBuilder shortcuts;
        g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
        // Adding the inner builder ends and consumes it; it must not be used again or cleared.
        g_variant_builder_add(&shortcuts, "(sa{sv})", id.c_str(), &properties);
        g_dbus_connection_emit_signal(connection_, nullptr, kPath, kInterface, "ShortcutsChanged",
                                      g_variant_new("(oa(sa{sv}))", session().c_str(), &shortcuts), nullptr);
    }

private:
    static constexpr const char* kShortcutsXml = R"xml(<node><interface name="org.freedesktop.portal.GlobalShortcuts">
      <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
      <method name="BindShortcuts"><arg type="o" direction="in"/><arg type="a(sa{sv})" direction="in"/>
        <arg type="s" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
      <property name="version" type="u" access="read"/>
    </interface></node>)xml";
    // A portal of a desktop without global shortcuts.
    static constexpr const char* kOtherXml = R"xml(<node><interface name="org.freedesktop.portal.Settings">
      <property name="version" type="u" access="read"/></interface></node>)xml";

    // Property reads come to on_call, which may hold them.
    static void on_read(FakePortal& self, GDBusMethodInvocation* invocation) {
        // GetAll is answered at once even while reads are held; only single reads can be queued.
        if (std::strcmp(g_dbus_method_invocation_get_method_name(invocation), "GetAll") == 0) {
            GVariantBuilder all;
            g_variant_builder_init(&all, G_VARIANT_TYPE("a{sv}"));
            g_variant_builder_add(&all, "{sv}", "version", g_variant_new_uint32(1));
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(a{sv})", &all));
            return;
        }
        {
            std::lock_guard lock(self.mutex_);
            if (self.hold_version_) {
                // The invocation is kept without a reply, and the caller waits until the test
                // answers it or the portal is destroyed.
                self.held_.push_back(invocation);
                return;
            }
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", g_variant_new_uint32(1)));
    }

    static void on_call(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*,
                        const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto& self = *static_cast<FakePortal*>(data);
        // The vtable has no property getter, so GDBus routes property reads here under the
        // Properties interface. They must be split off first, since their arguments do not end in
        // an options dictionary.
        if (std::strcmp(g_dbus_method_invocation_get_interface_name(invocation), "org.freedesktop.DBus.Properties") == 0) {
            return on_read(self, invocation);
        }
        const std::string name(method);
        // The options come last in both methods: child 0 of CreateSession's one argument, child 3
        // of BindShortcuts' four.
        GVariant* options = g_variant_get_child_value(parameters, g_variant_n_children(parameters) - 1);
        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
        guint32 code = 0;
        {
            std::lock_guard lock(self.mutex_);
            code = self.code_;
            if (name == "CreateSession") {
                // The lookup leaves this default untouched when the key is absent. Sender ":1.42"
                // without a token gives "/org/freedesktop/portal/desktop/session/1_42/s".
                const gchar* session_token = "s";
                g_variant_lookup(options, "session_handle_token", "&s", &session_token);
                self.session_ = fmt::format("{}/session/{}/{}", kPath, sender_part(sender), session_token);
                g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(self.session_.c_str()));
            } else {
                ++self.binds_;
                std::vector<Bound> asked;
                GVariantIter iter;
                GVariant* shortcuts = g_variant_get_child_value(parameters, 1);
                g_variant_iter_init(&iter, shortcuts);
                const gchar* id = nullptr;
                GVariant* properties = nullptr;
                GVariantBuilder answered;
                g_variant_builder_init(&answered, G_VARIANT_TYPE("a(sa{sv})"));
                // The id is borrowed from the array, but each properties value is a new reference,
                // released at the end of the round.
                while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
                    const gchar* description = "";
                    const gchar* preferred = "";
                    g_variant_lookup(properties, "description", "&s", &description);
                    g_variant_lookup(properties, "preferred_trigger", "&s", &preferred);
                    asked.push_back({id, description, preferred});
                    GVariantBuilder shown;
                    g_variant_builder_init(&shown, G_VARIANT_TYPE("a{sv}"));
                    g_variant_builder_add(&shown, "{sv}", "description", g_variant_new_string(description));
                    // A preferred trigger "CTRL+F9" is reported as "Press CTRL+F9", so a test can
                    // tell the portal's text from the client's own.
                    g_variant_builder_add(&shown, "{sv}", "trigger_description",
                                          g_variant_new_string(fmt::format("Press {}", preferred).c_str()));
                    g_variant_builder_add(&answered, "(sa{sv})", id, &shown);
                    g_variant_unref(properties);
                }
                g_variant_unref(shortcuts);
                if (self.bind_nothing_) {
                    // Clearing drops the entries gathered so far; the builder must then be
                    // initialised again before it can end as an empty array.
                    g_variant_builder_clear(&answered);
                    g_variant_builder_init(&answered, G_VARIANT_TYPE("a(sa{sv})"));
                    asked.clear();
                }
                g_variant_builder_add(&results, "{sv}", "shortcuts", g_variant_builder_end(&answered));
                // A declined or unanswered request leaves the earlier bindings in place, while a
                // success that binds nothing replaces them with an empty list.
                if (code == 0 && !self.silent_) self.bound_ = std::move(asked);
            }
        }
        bool silent = false;
        {
            std::lock_guard lock(self.mutex_);
            // Only BindShortcuts goes silent; CreateSession is still answered, so the client gets
            // as far as the question to the user.
            silent = self.silent_ && name == "BindShortcuts";
        }
        if (silent) {
            // Nothing will consume the results on this path, so they are freed here; on the other
            // path respond() consumes them in the signal.
            g_variant_builder_clear(&results);
            g_dbus_method_invocation_return_value(invocation,
                                                  g_variant_new("(o)", request_path(sender, parameters).c_str()));
        } else {
            respond(connection, invocation, sender, parameters, code, &results);
        }
        g_variant_unref(options);
    }

    // The empty getter slot is what sends property reads to on_call, where a reply can be delayed;
    // a getter would have to return its value at once.
    static constexpr GDBusInterfaceVTable kVtable{&FakePortal::on_call, nullptr, nullptr, {}};

    GDBusConnection* connection_;
    std::mutex mutex_;
    guint32 code_ = 0;
    bool bind_nothing_ = false;
    bool silent_ = false;
    bool hold_version_ = false;
    std::deque<GDBusMethodInvocation*> held_;  // each answered once, which frees it
    std::vector<Bound> bound_;
    int binds_ = 0;
    std::string session_;
    ServedObject served_;  // last: it serves until the members above are gone
};

}  // namespace desktop::testing
