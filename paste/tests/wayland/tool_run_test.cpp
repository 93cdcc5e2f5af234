/*
 * Runs real shell commands through run_tool and checks how each one ended, and for those that
 * exited also the status and the output. The cases differ in when the tool first reads or writes
 * and in whether it ends soon after.
 */
#include "wayland/tool_run.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace voxlane_paste::wayland {
namespace {

using namespace std::chrono_literals;

TEST(ToolRun, TheLimitCountsFromTheToolsFirstSignOfLifeNotFromItsStart) {
    struct Case {
        const char* what;
        std::vector<std::string> argv;
        std::optional<std::string_view> input;
        ToolOutcome::End end;
        std::string output;
    };
    const Case cases[] = {
        {"slow to start, then quick", {"sh", "-c", "sleep 1; cat"}, "typed", ToolOutcome::End::Exited, "typed"},
        {"slow to start, then writes", {"sh", "-c", "sleep 1; echo listed"}, std::nullopt, ToolOutcome::End::Exited,
         "listed\n"},
        {"reads its input, then hangs", {"sh", "-c", "cat; sleep 10"}, "typed", ToolOutcome::End::TimedOut, ""},
        {"never begins", {"sleep", "10"}, "typed", ToolOutcome::End::TimedOut, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ToolRun run{c.argv, c.input, 300ms};
        // The slow starters sleep for 1 s, well past the 300 ms limit, and must still exit
        // normally. These 3 s cover that wait, and they also end the case that never begins, whose
        // sleep would last 10 s.
        run.start_limit = 3s;
        auto outcome = run_tool(run);
        ASSERT_TRUE(outcome) << outcome.error();
        EXPECT_EQ(outcome->end, c.end);
        if (c.end != ToolOutcome::End::Exited) continue;
        EXPECT_EQ(outcome->status, 0);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(outcome->output.data()), outcome->output.size()), c.output);
    }
}

}  // namespace
}  // namespace voxlane_paste::wayland
