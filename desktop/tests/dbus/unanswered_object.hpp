#pragma once

// An object of a test's service that takes every call, its property reads
// included, and answers none while it is there, as a desktop service that
// hangs: the code under test must not wait for it.

#include <gio/gio.h>

#include "served_object.hpp"

#include <mutex>
#include <vector>

namespace desktop::testing {

class UnansweredObject {
public:
    // `xml` holds one interface.
    UnansweredObject(GDBusConnection* connection, const char* path, const char* xml)
        : served_(connection, path, xml, &kVtable, this) {}

    // Answers what it held with an error, so that no caller waits for ever.
    ~UnansweredObject() {
        std::lock_guard lock(mutex_);
        gone_ = true;
        for (GDBusMethodInvocation* invocation : held_) fail(invocation);
        held_.clear();
    }

    UnansweredObject(const UnansweredObject&) = delete;
    UnansweredObject& operator=(const UnansweredObject&) = delete;

    // How many calls it holds now.
    int held() {
        std::lock_guard lock(mutex_);
        return static_cast<int>(held_.size());
    }

private:
    static void fail(GDBusMethodInvocation* invocation) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "gone");
    }

    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                        GDBusMethodInvocation* invocation, gpointer data) {
        auto& self = *static_cast<UnansweredObject*>(data);
        std::lock_guard lock(self.mutex_);
        if (self.gone_) return fail(invocation);
        self.held_.push_back(invocation);
    }

    // Without a property getter, property reads come to on_call too.
    static constexpr GDBusInterfaceVTable kVtable{&UnansweredObject::on_call, nullptr, nullptr, {}};

    std::mutex mutex_;
    bool gone_ = false;
    std::vector<GDBusMethodInvocation*> held_;  // each answered once, which frees it
    ServedObject served_;  // last: it serves until the members above are gone
};

}  // namespace desktop::testing
