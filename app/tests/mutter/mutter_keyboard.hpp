#pragma once

// A keyboard session with mutter itself, through its own RemoteDesktop
// interface on its bus: what GNOME's portal drives when the user consented.
// The compositor types what it is told into the focused window.

#include <gio/gio.h>

#include <filesystem>
#include <string>

namespace voxlane::testing {

class MutterKeyboard {
    static constexpr const char* kMutter = "org.gnome.Mutter.RemoteDesktop";
    static constexpr const char* kSession = "org.gnome.Mutter.RemoteDesktop.Session";

public:
    explicit MutterKeyboard(const std::filesystem::path& bus) {
        const std::string address = "unix:path=" + bus.string();
        bus_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (bus_ == nullptr) return;
        GVariant* made = call(kMutter, "/org/gnome/Mutter/RemoteDesktop", "CreateSession", nullptr);
        if (made == nullptr) return;
        const gchar* path = nullptr;
        g_variant_get(made, "(&o)", &path);
        session_ = path;
        g_variant_unref(made);
        GVariant* started = call(kSession, session_.c_str(), "Start", nullptr);
        if (started == nullptr) return;
        g_variant_unref(started);
        // A desktop has a keyboard the user typed on: mutter's seat has
        // one only once a key went through it.
        ok_ = key(0xffe1, true) && key(0xffe1, false);
    }
    ~MutterKeyboard() {
        if (bus_ != nullptr) g_object_unref(bus_);
    }
    MutterKeyboard(const MutterKeyboard&) = delete;
    MutterKeyboard& operator=(const MutterKeyboard&) = delete;

    bool ok() const { return ok_; }

    bool key(int keysym, bool pressed) {
        GVariant* done = call(kSession, session_.c_str(), "NotifyKeyboardKeysym",
                              g_variant_new("(ub)", static_cast<guint32>(keysym), static_cast<gboolean>(pressed)));
        if (done == nullptr) return false;
        g_variant_unref(done);
        return true;
    }

private:
    GVariant* call(const char* interface, const char* path, const char* method, GVariant* parameters) {
        return g_dbus_connection_call_sync(bus_, kMutter, path, interface, method, parameters, nullptr,
                                           G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    }

    GDBusConnection* bus_ = nullptr;
    std::string session_;
    bool ok_ = false;
};


}  // namespace voxlane::testing
