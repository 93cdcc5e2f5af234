#include "desktop/linux/tray_host_watch.hpp"

#include "support/private_bus.hpp"
#include "support/watch_fixture.hpp"
#include "support/status_notifier_watcher.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

namespace desktop {
namespace {

using testing::iterate_until;
using testing::PrivateBus;
using testing::StatusNotifierWatcher;

using TrayHostWatchTest = testing::WatchFixture<TrayHostWatch, bool>;

// Runs the main loop for a while: the bus's answers arrive meanwhile.
void spin_for(std::chrono::milliseconds time) {
    const auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        g_usleep(1000);
    }
}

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

// An icon docked in an old system tray (XEmbed) shows as well: where such a
// tray is there, the first answer waits for the icon to dock when no
// StatusNotifier host is.
TEST_F(TrayHostWatchTest, AnIconDockedInASystemTrayCountsAsAPanel) {
    struct Case {
        const char* what;
        bool dock_expected;
        bool docks;
        bool present;
    };
    const Case cases[] = {
        {"a system tray that docks the icon", true, true, true},
        {"a system tray that never docks it", true, false, false},
        {"no system tray", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        watch_ = TrayHostWatch::watch(client_, c.dock_expected);
        std::vector<bool> first;
        watch_->when_known([&first](bool present) { first.push_back(present); });
        // The bus has answered that no watcher is there.
        spin_for(std::chrono::milliseconds(300));
        EXPECT_EQ(watch_->known(), !c.dock_expected);
        if (c.docks) watch_->set_docked(true);
        ASSERT_TRUE(iterate_until([&] { return watch_->known(); }));
        EXPECT_EQ(first, std::vector<bool>{c.present});
        watch_.reset();
    }

    // Docked, the icon shows whatever a StatusNotifier watcher says, and
    // stops showing when the tray lets it go.
    start_watch();
    watch_->set_docked(true);
    ASSERT_TRUE(iterate_until([&] { return watch_->known(); }));
    EXPECT_TRUE(watch_->present());
    StatusNotifierWatcher watcher(bus_, true);
    ASSERT_TRUE(watcher.running());
    watcher.vanish();
    spin_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(watch_->present());
    watch_->set_docked(false);
    EXPECT_FALSE(watch_->present());
    EXPECT_EQ(changes_, std::vector<bool>{false});
}

}  // namespace
}  // namespace desktop
