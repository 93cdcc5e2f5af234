/*
 * Checks the command-line switches that act on a dictation, in two tables. The first maps
 * arguments to an action or to the usage error, and the second says in which dictation states each
 * action counts as a tap.
 */
#include "main/launch_action.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace voxlane::main {
namespace {

namespace st = voxlane_core::dictation::state;

TEST(LaunchAction, TheCommandLine) {
    struct Case {
        std::vector<std::string> arguments;
        // Empty has two meanings, told apart by `refused`: no arguments is a valid start without
        // an action, while a refused line has no result at all.
        std::optional<LaunchAction> action;
        bool refused;
    };
    const Case cases[] = {
        {{}, std::nullopt, false},
        {{"--toggle"}, LaunchAction::Toggle, false},
        {{"--start"}, LaunchAction::Start, false},
        {{"--stop"}, LaunchAction::Stop, false},
        {{"--toggle", "--stop"}, std::nullopt, true},
        {{"toggle"}, std::nullopt, true},
        {{"--Toggle"}, std::nullopt, true},
        {{"--toggle="}, std::nullopt, true},
        {{""}, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.empty() ? std::string("(none)") : c.arguments.front());
        const auto read = launch_action(c.arguments);
        ASSERT_EQ(!read, c.refused);
        if (read) {
            // `*read` is itself an optional, so this also compares the case in which nothing was
            // asked for.
            EXPECT_EQ(*read, c.action);
        } else {
            EXPECT_EQ(read.error(), "usage: voxlane [--toggle | --start | --stop]");
        }
    }
}

TEST(LaunchAction, WhichStatesATriggerTaps) {
    using voxlane_core::dictation::ErrorKind;
    using voxlane_core::dictation::Mode;
    struct Case {
        const char* name;
        voxlane_core::dictation::State state;
        bool toggle, start, stop;
    };
    const Case cases[] = {
        {"idle", st::Idle{}, true, true, false},
        {"after an error", st::Error{ErrorKind::PasteFailed}, true, true, false},
        {"arming", st::Arming{}, true, false, false},
        {"recording by tap", st::Recording{Mode::Toggle}, true, false, true},
        {"recording held", st::Recording{Mode::Hold}, true, false, true},
        {"finalizing", st::Finalizing{}, true, false, false},
        {"pasting", st::Pasting{}, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Toggle taps in each listed state. Start taps only when idle or after an error, so
        // repeating it cannot end a recording, and stop taps only while recording, so it cannot
        // begin one.
        EXPECT_EQ(taps(LaunchAction::Toggle, c.state), c.toggle);
        EXPECT_EQ(taps(LaunchAction::Start, c.state), c.start);
        EXPECT_EQ(taps(LaunchAction::Stop, c.state), c.stop);
    }
}

}  // namespace
}  // namespace voxlane::main
