#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace desktop {

// Which platform layer the program stands on, decided once at start.
enum class SessionKind { X11, Wayland, None };

// The variables the decision reads; an empty value counts as unset.
struct SessionEnvironment {
    std::optional<std::string> session_type;     // XDG_SESSION_TYPE
    std::optional<std::string> wayland_display;  // WAYLAND_DISPLAY
    std::optional<std::string> display;          // DISPLAY
};

struct Session {
    SessionKind kind = SessionKind::None;
    std::string reason;  // which variable decided, for the start-up log
    bool operator==(const Session&) const = default;
};

// A Wayland session stays Wayland even with an XWayland DISPLAY beside it:
// key grabs through XWayland fire only while an XWayland window has focus.
Session detect_session(const SessionEnvironment& environment);

// The variables of this process.
SessionEnvironment session_environment();

std::string_view session_name(SessionKind kind);

}  // namespace desktop
