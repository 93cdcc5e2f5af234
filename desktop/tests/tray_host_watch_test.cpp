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

// Nothing waits for the panel: its first answer comes on the main loop, to
// those waiting for it and not as a change.
TEST_F(TrayHostWatchTest, TheFirstAnswerComesOnTheMainLoop) {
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
        EXPECT_FALSE(watch_->known());
        std::vector<bool> first;
        watch_->when_known([&first](bool present) { first.push_back(present); });
        ASSERT_TRUE(iterate_until([&] { return watch_->known(); }));
        EXPECT_EQ(watch_->present(), c.present);
        EXPECT_EQ(first, std::vector<bool>{c.present});
        EXPECT_TRUE(changes_.empty());
        watch_->when_known([&first](bool present) { first.push_back(present); });
        EXPECT_EQ(first, (std::vector<bool>{c.present, c.present})) << "a late caller hears at once";
        watch_.reset();
    }
}

// A watcher that does not answer counts as no host after a while, so that
// the window can show; its late answer is a change.
TEST_F(TrayHostWatchTest, AWatcherThatDoesNotAnswerIsNoHostUntilItDoes) {
    StatusNotifierWatcher watcher(bus_, true);
    ASSERT_TRUE(watcher.running());
    watcher.hold_reads();
    start_watch();
    std::vector<bool> first;
    watch_->when_known([&first](bool present) { first.push_back(present); });
    ASSERT_TRUE(iterate_until([&] { return watcher.reads_held() > 0; }));
    EXPECT_TRUE(first.empty());
    ASSERT_TRUE(iterate_until([&] { return watch_->known(); }));
    EXPECT_FALSE(watch_->present());
    EXPECT_EQ(first, std::vector<bool>{false});

    watcher.answer_first_read();
    ASSERT_TRUE(iterate_until([&] { return watch_->present(); }));
    EXPECT_EQ(changes_, std::vector<bool>{true});
}

TEST_F(TrayHostWatchTest, FollowsHostsAndWatchersComingAndGoing) {
    start_watch();
    ASSERT_TRUE(iterate_until([&] { return watch_->known(); }));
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
