#pragma once

#include "desktop/error.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <functional>
#include <string>

namespace desktop {

// One desktop notification, shown by the session's notification server.
struct Notification {
    std::string app_name;
    std::string summary;
    std::string body;
    std::string icon;  // a themed icon name or a file path; may be empty
};

// Asks org.freedesktop.Notifications on the session bus to show it, without
// waiting: `done` (may be empty) gets the server's id for it, or why it was
// not shown, later on the main loop of the default context. Main thread.
void send_notification(const Notification& notification,
                       std::function<void(tl::expected<std::uint32_t, Error>)> done = {});

}  // namespace desktop
