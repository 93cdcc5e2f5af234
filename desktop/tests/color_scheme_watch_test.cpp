/*
 * Checks that ColorSchemeWatch starts with Light, takes over what a settings portal on a private
 * bus answers, and goes back when the portal vanishes. The tests run the main loop themselves, so
 * a value read before iterate_until shows the state before any answer was handled. The fixture's
 * changes_ collects the schemes reported on the way.
 */
#include "desktop/linux/color_scheme_watch.hpp"

#include "support/private_bus.hpp"
#include "support/watch_fixture.hpp"
#include "support/settings_portal.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace desktop {
namespace {

using testing::iterate_until;
using testing::PrivateBus;
using testing::SettingsPortal;

using ColorSchemeWatchTest = testing::WatchFixture<ColorSchemeWatch, ColorScheme>;

// The portal's answer comes on the main loop, after the theme's scheme.
TEST_F(ColorSchemeWatchTest, ThePortalsPreferenceFollowsTheDefault) {
    struct Case {
        const char* what;
        guint32 value;
        int version;
        ColorScheme scheme;
    };
    const Case cases[] = {
        {"prefers dark", 1, 2, ColorScheme::Dark},
        {"prefers light", 2, 2, ColorScheme::Light},
        {"no preference, no GTK theme to ask", 0, 2, ColorScheme::Light},
        {"an older portal without ReadOne", 1, 1, ColorScheme::Dark},
        {"a value from a newer portal", 7, 2, ColorScheme::Light},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SettingsPortal portal(bus_, c.value, c.version);
        ASSERT_TRUE(portal.running());
        start_watch();
        // The loop has not run since the start, so even the cases that prefer dark still show the
        // default.
        EXPECT_EQ(watch_->current(), ColorScheme::Light);
        EXPECT_TRUE(iterate_until([&] { return watch_->current() == c.scheme; }));
        // The watch goes before this case's portal, which is destroyed at the end of the loop
        // body; the next case starts with a fresh pair.
        watch_.reset();
    }
}

// A portal that takes its time holds up nothing: the default holds until
// its first answer, which is taken when it comes.
TEST_F(ColorSchemeWatchTest, APortalThatDoesNotAnswerHoldsNothingUp) {
    SettingsPortal portal(bus_, 1);
    ASSERT_TRUE(portal.running());
    portal.hold_reads();
    start_watch();
    EXPECT_EQ(watch_->current(), ColorScheme::Light);
    ASSERT_TRUE(iterate_until([&] { return portal.reads_held() > 0; }));
    EXPECT_EQ(watch_->current(), ColorScheme::Light);
    // The starting value is not reported as a change.
    EXPECT_TRUE(changes_.empty());

    // The first read, asked as the watch started, is answered now.
    portal.answer_first_read();
    ASSERT_TRUE(iterate_until([&] { return watch_->current() == ColorScheme::Dark; }));
    EXPECT_EQ(changes_, (std::vector<ColorScheme>{ColorScheme::Dark}));
}

TEST_F(ColorSchemeWatchTest, FollowsTheDesktopLive) {
    start_watch();
    EXPECT_EQ(watch_->current(), ColorScheme::Light);  // no portal

    // The portal appears only after the watch has started, so its arrival must be noticed.
    SettingsPortal portal(bus_, 1);
    ASSERT_TRUE(iterate_until([&] { return watch_->current() == ColorScheme::Dark; }));
    portal.set_color_scheme(2);
    ASSERT_TRUE(iterate_until([&] { return watch_->current() == ColorScheme::Light; }));
    portal.set_color_scheme(1);
    ASSERT_TRUE(iterate_until([&] { return watch_->current() == ColorScheme::Dark; }));
    portal.vanish();
    ASSERT_TRUE(iterate_until([&] { return watch_->current() == ColorScheme::Light; }));
    // The four entries are arrival, 2, 1 and vanishing; the initial Light is missing because it
    // was no change.
    EXPECT_EQ(changes_, (std::vector<ColorScheme>{ColorScheme::Dark, ColorScheme::Light, ColorScheme::Dark,
                                                  ColorScheme::Light}));
}

}  // namespace
}  // namespace desktop
