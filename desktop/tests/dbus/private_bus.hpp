#pragma once

// A private D-Bus session bus for one test, with the services the test puts
// on it itself: nothing of the user's session is reached.

#include <gio/gio.h>

#include <string>

namespace desktop::testing {

class PrivateBus {
public:
    // `service_dir`: where the bus finds the services it may start.
    explicit PrivateBus(const char* service_dir = nullptr);
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool up() const { return service_ != nullptr; }
    // A connection of the test's services, apart from the code under test's.
    GDBusConnection* service() const { return service_; }
    // Owns a well-known name on the service connection; false when refused.
    bool own_name(const std::string& name);

private:
    GTestDBus* bus_ = nullptr;
    GDBusConnection* service_ = nullptr;
};

}  // namespace desktop::testing
