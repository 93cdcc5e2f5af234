#include "desktop/log_repeats.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace desktop::log {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const RepeatFold::TimePoint start = std::chrono::system_clock::from_time_t(1772352902);

LogRecord warn(std::string message) { return {"voxlane::instance", spdlog::level::warn, std::move(message)}; }

// What a run of records leaves in the log, one text per line written.
struct Step {
    milliseconds at;
    std::string message;  // empty: the periodic flush
    std::vector<std::string> written;
};

TEST(RepeatFold, WritesARepeatOnceAndItsCountWhenTheWindowEnds) {
    const std::string silent = "instance: dropped a launch that did not send itself within 3 s";
    const std::string big = "instance: dropped an oversized launch message";
    const Step steps[] = {
        {milliseconds(0), silent, {silent}},
        {milliseconds(100), silent, {}},
        {milliseconds(200), silent, {}},
        // Another failure taking turns with it folds as well.
        {milliseconds(300), big, {big}},
        {milliseconds(400), silent, {}},
        {milliseconds(500), big, {}},
        // The flush before the window ends writes nothing.
        {milliseconds(29'000), "", {}},
        // The window has ended: the count, then the record again.
        {milliseconds(30'000), silent, {silent + " (repeated 3 more times)", silent}},
        {milliseconds(30'300), "", {big + " (repeated 1 more time)"}},
        // Once its count is written a failure starts afresh.
        {milliseconds(31'000), big, {big}},
    };
    RepeatFold fold(seconds(30));
    for (const auto& step : steps) {
        SCOPED_TRACE(step.at.count());
        const auto lines = step.message.empty() ? fold.due(start + step.at) : fold.add(warn(step.message), start + step.at);
        std::vector<std::string> texts;
        for (const auto& line : lines) {
            EXPECT_EQ(line.target, "voxlane::instance");
            EXPECT_EQ(line.level, spdlog::level::warn);
            texts.push_back(line.message);
        }
        EXPECT_EQ(texts, step.written);
    }
    const auto rest = fold.rest();
    ASSERT_TRUE(rest.empty());
}

// What happens in turn keeps its times: informational records fold only
// while the same one comes again and again (second launches in a burst).
TEST(RepeatFold, InformationalRecordsFoldOnlyInARun) {
    RepeatFold fold(seconds(30));
    auto info = [](std::string message) { return LogRecord{"voxlane::tray", spdlog::level::info, std::move(message)}; };
    std::vector<std::string> written;
    auto add = [&](LogRecord record, int at) {
        for (const auto& line : fold.add(std::move(record), start + seconds(at))) written.push_back(line.message);
    };
    add(info("tray: Recording"), 0);
    add(info("tray: Idle"), 1);
    add(info("tray: Recording"), 2);
    add(info("tray: Idle"), 3);
    for (int i = 0; i < 5; ++i) add(info("shell: second launch, showing the window"), 4);
    add(info("tray: Recording"), 5);
    EXPECT_EQ(written, (std::vector<std::string>{"tray: Recording", "tray: Idle", "tray: Recording", "tray: Idle",
                                                 "shell: second launch, showing the window",
                                                 "shell: second launch, showing the window (repeated 4 more times)",
                                                 "tray: Recording"}));
}

TEST(RepeatFold, TheSameTextFromAnotherTargetOrLevelIsAnotherLine) {
    RepeatFold fold(seconds(30));
    EXPECT_EQ(fold.add(warn("x"), start).size(), 1u);
    EXPECT_EQ(fold.add({"voxlane::tray", spdlog::level::warn, "x"}, start).size(), 1u);
    EXPECT_EQ(fold.add({"voxlane::instance", spdlog::level::info, "x"}, start).size(), 1u);
    EXPECT_TRUE(fold.add(warn("x"), start).empty());
}

TEST(RepeatFold, TheEndWritesEveryCountLeftAndAClockSetBackEndsTheWindow) {
    RepeatFold fold(seconds(30));
    fold.add(warn("a"), start);
    fold.add(warn("b"), start + seconds(1));
    fold.add(warn("b"), start + seconds(2));
    fold.add(warn("a"), start + seconds(3));
    fold.add(warn("a"), start + seconds(4));
    const auto rest = fold.rest();
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(rest[0].message, "a (repeated 2 more times)");  // oldest first
    EXPECT_EQ(rest[1].message, "b (repeated 1 more time)");

    fold.add(warn("c"), start + seconds(10));
    fold.add(warn("c"), start + seconds(11));
    const auto back = fold.add(warn("c"), start);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].message, "c (repeated 1 more time)");
    EXPECT_EQ(back[1].message, "c");
}

// Ever new texts (a counter in each) cannot make it hold without bound: the
// oldest window ends early, with its count.
TEST(RepeatFold, KeepsABoundedNumberOfWindows) {
    RepeatFold fold(seconds(30), 4);
    fold.add(warn("first"), start);
    fold.add(warn("first"), start + milliseconds(1));
    std::vector<std::string> written;
    for (int i = 0; i < 10; ++i) {
        for (const auto& line : fold.add(warn("new " + std::to_string(i)), start + milliseconds(2 + i))) {
            written.push_back(line.message);
        }
    }
    ASSERT_GE(written.size(), 11u);
    EXPECT_EQ(written[3], "first (repeated 1 more time)");
    EXPECT_EQ(fold.rest().size(), 0u);  // nothing else was held back
}

}  // namespace
}  // namespace desktop::log
