#pragma once

// The paste keystroke through the desktop portal's RemoteDesktop keyboard
// (org.freedesktop.portal.RemoteDesktop), for Wayland desktops that keep the
// compositor's own protocols to themselves (GNOME, KDE). The desktop asks
// the user once; its grant comes back as a restore token that opens later
// sessions without asking, so the token is kept where the caller says. The
// token is a grant: it is never logged.

#include "desktop/error.hpp"

#include <tl/expected.hpp>

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace desktop {

// Where the grant lives between sessions of the program.
struct ConsentStore {
    std::function<std::optional<std::string>()> load;  // none: never granted
    std::function<void(const std::string&)> keep;
};

// The session bus's desktop portal has RemoteDesktop with a keyboard device.
bool remote_desktop_keyboard_offered();

// One portal session, opened at the first use and kept for the next pastes.
// The calls wait for the portal's answers (the first one for the user's):
// make them on a thread of their own, never the main thread; stop() may
// come from any thread.
class RemoteDesktopKeyboard {
public:
    explicit RemoteDesktopKeyboard(ConsentStore store,
                                   std::chrono::milliseconds consent_limit = std::chrono::minutes(2));
    ~RemoteDesktopKeyboard();
    RemoteDesktopKeyboard(const RemoteDesktopKeyboard&) = delete;
    RemoteDesktopKeyboard& operator=(const RemoteDesktopKeyboard&) = delete;

    // Opens the session unless one is open. A user who declined is not
    // asked again while the program runs.
    tl::expected<void, Error> open();
    // Shift+Insert on the desktop's keyboard; a session the desktop closed is
    // opened again once.
    tl::expected<void, Error> paste_shortcut();
    // Ends a wait for the portal at once and makes every later call fail:
    // the program is going away.
    void stop();
    bool stopped() const;

private:
    struct CancellableUnref {
        void operator()(GCancellable* c) const;
    };
    class Session;
    ConsentStore store_;
    std::chrono::milliseconds consent_limit_;
    std::unique_ptr<GCancellable, CancellableUnref> stop_;
    std::unique_ptr<Session> session_;
    bool declined_ = false;
};

}  // namespace desktop
