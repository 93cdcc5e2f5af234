/*
 * Runs a table of session type, WAYLAND_DISPLAY and DISPLAY values through detect_session and
 * checks both the kind it picks and the reason it gives. A type of wayland or x11 decides alone;
 * with another type or none, a set WAYLAND_DISPLAY goes before DISPLAY. The values are passed in,
 * so the environment the test runs in does not matter.
 */
#include "desktop/session.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace desktop {
namespace {

TEST(Session, TheSessionTypeDecidesAndWaylandDisplayStandsInWhenItIsNoDesktopType) {
    struct Case {
        // Optional, so that a row can tell an unset variable from an empty one. The rows expect
        // both to count as not set.
        std::optional<std::string> type;
        std::optional<std::string> wayland;
        std::optional<std::string> display;
        SessionKind kind;
        // Compared in full. It gives the type in lower case even where the row passes "Wayland".
        const char* reason;
    };
    const std::optional<std::string> unset;
    const Case cases[] = {
        // A Wayland session with XWayland beside it never becomes X11.
        {"wayland", "wayland-0", ":0", SessionKind::Wayland, "XDG_SESSION_TYPE=wayland"},
        {"Wayland", unset, ":0", SessionKind::Wayland, "XDG_SESSION_TYPE=wayland"},
        {"wayland", unset, unset, SessionKind::Wayland, "XDG_SESSION_TYPE=wayland"},
        // An X11 session keeps its grab, also with a nested compositor's socket around.
        {"x11", unset, ":0", SessionKind::X11, "XDG_SESSION_TYPE=x11"},
        {"x11", "wayland-1", ":0", SessionKind::X11, "XDG_SESSION_TYPE=x11"},
        // Started from a console: the sockets tell.
        {"tty", "wayland-1", ":1", SessionKind::Wayland, "XDG_SESSION_TYPE=tty, WAYLAND_DISPLAY set"},
        {"tty", unset, ":0", SessionKind::X11, "XDG_SESSION_TYPE=tty, DISPLAY set"},
        {unset, "/run/user/1000/wayland-0", unset, SessionKind::Wayland, "no XDG_SESSION_TYPE, WAYLAND_DISPLAY set"},
        {"", "", ":0", SessionKind::X11, "no XDG_SESSION_TYPE, DISPLAY set"},
        {unset, unset, unset, SessionKind::None, "no XDG_SESSION_TYPE, neither WAYLAND_DISPLAY nor DISPLAY set"},
        {"tty", "", "", SessionKind::None, "XDG_SESSION_TYPE=tty, neither WAYLAND_DISPLAY nor DISPLAY set"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        const Session session = detect_session({c.type, c.wayland, c.display});
        EXPECT_EQ(session.kind, c.kind);
        EXPECT_EQ(session.reason, c.reason);
    }
}

}  // namespace
}  // namespace desktop
