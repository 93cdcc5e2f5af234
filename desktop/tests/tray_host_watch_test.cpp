#include "desktop/linux/tray_host_watch.hpp"

#include "support/private_bus.hpp"
#include "support/watch_fixture.hpp"
#include "support/status_notifier_watcher.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace desktop {
namespace {

using testing::iterate_until;
using testing::PrivateBus;
using testing::StatusNotifierWatcher;

using TrayHostWatchTest = testing::WatchFixture<TrayHostWatch, bool>;

TEST_F(TrayHostWatchTest, FirstAnswerIsThereAtOnce) {
    struct Case {
        const char* what;
        bool watcher;
        bool host;
        bool present;
    };
    const Case cases[] = {
        {"no watcher (stock GNOME)", false, false, false},
        {"a watcher without a host", true, false, false},
        {"a watcher with a host", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<StatusNotifierWatcher> watcher;
        if (c.watcher) {
            watcher = std::make_unique<StatusNotifierWatcher>(bus_, c.host);
            ASSERT_TRUE(watcher->running());
        }
        start_watch();
        EXPECT_EQ(watch_->present(), c.present);
        watch_.reset();
    }
}

TEST_F(TrayHostWatchTest, FollowsHostsAndWatchersComingAndGoing) {
    start_watch();
    EXPECT_FALSE(watch_->present());

    // A panel starts later: first its watcher, then its tray registers.
    StatusNotifierWatcher watcher(bus_, false);
    ASSERT_TRUE(watcher.running());
    watcher.set_host(true);
    ASSERT_TRUE(iterate_until([&] { return watch_->present(); }));
    watcher.set_host(false);
    ASSERT_TRUE(iterate_until([&] { return !watch_->present(); }));
    watcher.set_host(true);
    ASSERT_TRUE(iterate_until([&] { return watch_->present(); }));

    // The panel ends: its watcher leaves the bus.
    watcher.vanish();
    ASSERT_TRUE(iterate_until([&] { return !watch_->present(); }));
    EXPECT_EQ(changes_, (std::vector<bool>{true, false, true, false}));

    // A new panel that comes with its host already registered.
    StatusNotifierWatcher again(bus_, true);
    ASSERT_TRUE(again.running());
    ASSERT_TRUE(iterate_until([&] { return watch_->present(); }));
    EXPECT_EQ(changes_.back(), true);
}

}  // namespace
}  // namespace desktop
