#pragma once

// KDE's shortcut service (kglobalaccel5) on a bus of the test's own; it
// grabs its keys on the display of DISPLAY.

#include <gio/gio.h>
#include <glib.h>

#include <signal.h>
#include <sys/wait.h>

#include <string>

namespace desktop::testing {

// kglobalaccel5 with its settings in a folder of the test's own, up once
// `up` says so.
class KGlobalAccelDaemon {
public:
    explicit KGlobalAccelDaemon(const std::string& bus_address) : bus_address_(bus_address) {
        gchar* folder = g_dir_make_tmp("voxlane-kglobalaccel-XXXXXX", nullptr);
        if (folder == nullptr) {
            problem_ = "no folder for its settings";
            return;
        }
        folder_ = folder;
        g_free(folder);
        start();
    }
    ~KGlobalAccelDaemon() {
        stop(SIGTERM);
        if (!folder_.empty()) {
            gchar* argv[] = {const_cast<gchar*>("rm"), const_cast<gchar*>("-rf"), folder_.data(), nullptr};
            g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr);
        }
    }
    // Ends it with `signal` (SIGKILL: as if it crashed) and waits for its end.
    void stop(int signal) {
        if (pid_ <= 0) return;
        kill(pid_, signal);
        waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }
    // Starts it (again) with the settings it kept.
    void start() {
        gchar** env = g_get_environ();
        env = g_environ_setenv(env, "DBUS_SESSION_BUS_ADDRESS", bus_address_.c_str(), TRUE);
        env = g_environ_setenv(env, "XDG_CONFIG_HOME", folder_.c_str(), TRUE);
        env = g_environ_setenv(env, "QT_QPA_PLATFORM", "xcb", TRUE);
        const char* argv[] = {"kglobalaccel5", nullptr};
        GError* error = nullptr;
        if (!g_spawn_async(nullptr, const_cast<char**>(argv), env,
                           static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                                    G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                           nullptr, nullptr, &pid_, &error)) {
            problem_ = error->message;
            g_error_free(error);
        }
        g_strfreev(env);
    }
    KGlobalAccelDaemon(const KGlobalAccelDaemon&) = delete;
    KGlobalAccelDaemon& operator=(const KGlobalAccelDaemon&) = delete;
    const std::string& problem() const { return problem_; }

    // Whether it owns its name on the bus.
    static bool up(GDBusConnection* bus) {
        GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "NameHasOwner",
                                                      g_variant_new("(s)", "org.kde.kglobalaccel"),
                                                      G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr,
                                                      nullptr);
        gboolean owned = FALSE;
        if (reply != nullptr) {
            g_variant_get(reply, "(b)", &owned);
            g_variant_unref(reply);
        }
        return owned != FALSE;
    }

private:
    std::string bus_address_;
    std::string folder_;
    GPid pid_ = 0;
    std::string problem_;
};

}  // namespace desktop::testing
