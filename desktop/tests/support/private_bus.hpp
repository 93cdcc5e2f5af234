#pragma once

// A D-Bus daemon of the test's own: names owned there (a tray watcher, a
// settings portal) touch no other test and no desktop.

#include <gio/gio.h>
#include <glib.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace desktop::testing {

class PrivateBus {
public:
    PrivateBus() {
        const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--print-address=1",
                              "--address=unix:tmpdir=/tmp", nullptr};
        gint out = -1;
        GError* error = nullptr;
        if (!g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), nullptr,
                                      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                                               G_SPAWN_STDERR_TO_DEV_NULL),
                                      nullptr, nullptr, &pid_, nullptr, &out, nullptr, &error)) {
            problem_ = error->message;
            g_error_free(error);
            return;
        }
        char c = 0;
        while (read(out, &c, 1) == 1 && c != '\n') address_ += c;
        close(out);
        if (address_.empty()) problem_ = "dbus-daemon printed no address";
    }

    ~PrivateBus() {
        if (previous_) {
            if (previous_->empty()) {
                g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
            } else {
                g_setenv("DBUS_SESSION_BUS_ADDRESS", previous_->c_str(), TRUE);
            }
        }
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Empty when the daemon is running; else why not (the test skips).
    const std::string& problem() const { return problem_; }
    const std::string& address() const { return address_; }

    // A new connection of its own, owned by the caller.
    GDBusConnection* connect() const {
        return g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
    }

    // For code that only knows the session bus: this bus is it while this
    // object lives (set before that code first asks for the session bus).
    void become_session_bus() {
        const char* old = g_getenv("DBUS_SESSION_BUS_ADDRESS");
        previous_ = old != nullptr ? old : "";
        g_setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), TRUE);
    }

private:
    GPid pid_ = 0;
    std::string address_;
    std::string problem_;
    std::optional<std::string> previous_;
};

// Iterates the default main context until the condition holds or ~5 s pass.
template <typename Condition>
bool iterate_until(Condition condition) {
    for (int i = 0; i < 5000 && !condition(); ++i) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        if (!condition()) g_usleep(1000);
    }
    return condition();
}

}  // namespace desktop::testing
