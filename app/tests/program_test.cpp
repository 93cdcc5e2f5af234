// The shell configuration the program is built with.
#include "commands/groups.hpp"
#include "main/program.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace voxlane;

// A command missing from the list is refused in the page; one listed but not
// in the table answers "not found".
TEST(ProgramConfig, PageMayCallExactlyTheCommandsOfTheTable) {
    std::vector<std::string> table;
    for (const auto& group : {commands::general_commands(), commands::history_commands()}) {
        for (const auto& command : group) table.emplace_back(command.name);
    }
    std::vector<std::string> allowed = main::program_commands();
    std::sort(table.begin(), table.end());
    std::sort(allowed.begin(), allowed.end());
    EXPECT_EQ(allowed, table);
    EXPECT_EQ(std::adjacent_find(allowed.begin(), allowed.end()), allowed.end()) << "a command is listed twice";
}

// A Wayland session never takes the X11 grab, which XWayland would offer
// but fire only while one of its own windows has focus.
TEST(ProgramPlatform, ShortcutsComeFromTheSessionsOwnSource) {
    const struct {
        desktop::SessionKind session;
        main::ShortcutSource source;
    } cases[] = {
        {desktop::SessionKind::X11, main::ShortcutSource::X11Grab},
        {desktop::SessionKind::Wayland, main::ShortcutSource::Portal},
        {desktop::SessionKind::None, main::ShortcutSource::X11Grab},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(main::shortcut_source(c.session), c.source) << desktop::session_name(c.session);
    }
}

// On Plasma the portal binds nothing for a program outside a sandbox: a KDE
// Wayland session uses KDE's own shortcut service where the bus has it, and
// asks the bus only there.
TEST(ProgramPlatform, KdeWaylandSessionsUseKdesShortcutService) {
    const struct {
        desktop::SessionKind session;
        const char* current_desktop;
        bool service;
        main::ShortcutSource source;
        bool asked;
    } cases[] = {
        {desktop::SessionKind::Wayland, "KDE", true, main::ShortcutSource::KGlobalAccel, true},
        {desktop::SessionKind::Wayland, "kde", true, main::ShortcutSource::KGlobalAccel, true},
        {desktop::SessionKind::Wayland, "foo:KDE", true, main::ShortcutSource::KGlobalAccel, true},
        {desktop::SessionKind::Wayland, "KDE", false, main::ShortcutSource::Portal, true},
        {desktop::SessionKind::Wayland, "GNOME", true, main::ShortcutSource::Portal, false},
        {desktop::SessionKind::Wayland, "KDEX:sway", true, main::ShortcutSource::Portal, false},
        {desktop::SessionKind::Wayland, "", true, main::ShortcutSource::Portal, false},
        {desktop::SessionKind::X11, "KDE", true, main::ShortcutSource::X11Grab, false},
        {desktop::SessionKind::None, "KDE", true, main::ShortcutSource::X11Grab, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(desktop::session_name(c.session)) + " " + c.current_desktop);
        bool asked = false;
        const auto source = main::shortcut_source(c.session, c.current_desktop, [&] {
            asked = true;
            return c.service;
        });
        EXPECT_EQ(source, c.source);
        EXPECT_EQ(asked, c.asked);
    }
}

}  // namespace
