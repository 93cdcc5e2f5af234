#pragma once

// Whether this process may send synthetic key strokes to other applications.
// On X11 that needs a display with the XTEST extension; there is no prompt.
// Both open their own display connection, so any thread may call them.

#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace voxlane_paste::accessibility {

bool accessibility_trusted();

// Asks the system to let the user grant the trust; answers as
// accessibility_trusted does afterwards.
bool request_accessibility();

// accessibility_trusted for callers that ask often: a running X server
// neither gains nor loses XTEST, so the answer is kept for the display it was
// found on ($DISPLAY) and sought again only for another display, or while the
// display could not be opened. Any thread may call it.
class TrustCheck {
public:
    // Whether the named display has XTEST; nothing when it does not open.
    using Probe = std::function<std::optional<bool>(const std::string& display_name)>;

    TrustCheck();  // the X server through Xlib
    explicit TrustCheck(Probe probe);

    bool trusted();

private:
    std::mutex mutex_;
    Probe probe_;
    std::optional<std::string> display_;  // where the kept answer was found
    bool trusted_ = false;
};

}  // namespace voxlane_paste::accessibility
