#include "threads/app_reach.hpp"

#include <desktop/testing/fake_app.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;
using voxlane::threads::AppReach;
using voxlane::threads::reach_of;

// Quitting cuts the application off while another thread is inside a use:
// the cut waits for that use to end, and every later use is skipped.
TEST(AppReach, TheCutWaitsForTheUseUnderWayAndSkipsLaterOnes) {
    desktop::testing::FakeApp app;
    const auto reach = reach_of(app);
    EXPECT_EQ(reach_of(app), reach) << "one reach per application";

    std::promise<void> entered, release;
    std::thread user([&] {
        reach->with([&](desktop::App&) {
            entered.set_value();
            release.get_future().wait();
        });
    });
    entered.get_future().wait();

    std::atomic<bool> cut{false};
    std::thread quitting([&] {
        reach->cut_off();
        cut = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(cut) << "the application went while a thread still used it";
    release.set_value();
    user.join();
    quitting.join();
    EXPECT_TRUE(cut);

    bool reached = false;
    EXPECT_FALSE(reach->with([&](desktop::App&) { reached = true; }));
    EXPECT_FALSE(reached);
}

// A use may reach the application again from inside itself.
TEST(AppReach, AUseMayNestAnother) {
    desktop::testing::FakeApp app;
    const auto reach = reach_of(app);
    int depth = 0;
    EXPECT_TRUE(reach->with([&](desktop::App&) {
        ++depth;
        reach->with([&](desktop::App&) { ++depth; });
    }));
    EXPECT_EQ(depth, 2);
    reach->cut_off();
}

}  // namespace
