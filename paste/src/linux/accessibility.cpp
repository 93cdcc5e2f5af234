#include "voxlane_paste/accessibility.hpp"

#include "linux/xtest.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace voxlane_paste {

namespace x11 {

bool xtest_available(Display* display) {
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    return XTestQueryExtension(display, &event_base, &error_base, &major, &minor) != 0;
}

bool is_momentary_refusal(int error) { return error == EAGAIN || error == ECONNRESET; }

// A busy X server refuses connections for a moment: connect fails with EAGAIN
// once its listen queue is full, or the server resets a connection it had
// accepted. Neither must read as "no display".
Display* open_with_retry(const std::function<Display*()>& open) {
    constexpr int attempts = 5;
    for (int attempt = 1;; ++attempt) {
        errno = 0;
        Display* display = open();
        if (display != nullptr || !is_momentary_refusal(errno) || attempt == attempts) return display;
        std::this_thread::sleep_for(std::chrono::milliseconds(5 * attempt));
    }
}

std::optional<bool> xtest_on(const char* display_name) {
    Display* display = open_with_retry([display_name] { return XOpenDisplay(display_name); });
    if (display == nullptr) return std::nullopt;
    const bool available = xtest_available(display);
    XCloseDisplay(display);
    return available;
}

bool xtest_available(const char* display_name) { return xtest_on(display_name).value_or(false); }

}  // namespace x11

namespace accessibility {

bool accessibility_trusted() { return x11::xtest_available(static_cast<const char*>(nullptr)); }

// X11 has nothing to grant: asking is reading.
bool request_accessibility() { return accessibility_trusted(); }

TrustCheck::TrustCheck()
    : TrustCheck([](const std::string& name) { return x11::xtest_on(name.empty() ? nullptr : name.c_str()); }) {}

TrustCheck::TrustCheck(Probe probe) : probe_(std::move(probe)) {}

bool TrustCheck::trusted() {
    const char* env = std::getenv("DISPLAY");
    std::string display = env ? env : "";
    std::lock_guard lock(mutex_);
    if (display_ != display) {
        const auto answer = probe_(display);
        trusted_ = answer.value_or(false);
        display_ = answer ? std::optional(std::move(display)) : std::nullopt;
    }
    return trusted_;
}

}  // namespace accessibility

}  // namespace voxlane_paste
