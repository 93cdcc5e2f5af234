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

}  // namespace
