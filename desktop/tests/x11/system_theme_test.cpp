/*
 * Checks that the application follows the desktop's light or dark style, from a settings portal on
 * a private bus or, without one, from the GTK theme name. SetUp keeps a fixed order: the private
 * bus becomes the session bus, the GTK settings are reset, the portal appears, and then the
 * application is created and started, so that it finds them in place. Changes travel through the
 * main loop, so the tests await them with spin_until before checking what followed.
 */
#include "../support/private_bus.hpp"
#include "../support/settings_portal.hpp"
#include "shell_fixture.hpp"

#include <gtk/gtk.h>

#include <memory>
#include <vector>

namespace desktop::testing {
namespace {

// The application on a session bus of its own, where a test portal may
// stand for the desktop's.
class SystemTheme : public ShellTest {
protected:
    void SetUp() override {
        if (!bus_.problem().empty()) GTEST_SKIP() << "no private D-Bus daemon: " << bus_.problem();
        bus_.become_session_bus();
        // The GTK settings are the process's: start from a light desktop.
        if (gtk_init_check(nullptr, nullptr)) {
            g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, "gtk-theme-name",
                         "Adwaita", nullptr);
        }
        // In these tests the portal's 2 comes out as Light and its 1 as Dark.
        if (with_portal_) portal_ = std::make_unique<SettingsPortal>(bus_, 2);
        ShellTest::SetUp();
        // A skip inside the base SetUp returns from that function alone, so the missing app has to
        // be noticed here.
        if (!app) return;
        app->set_color_scheme_handler([this](ColorScheme scheme) { heard_.push_back(scheme); });
        start();
    }
    // app belongs to the base class and would otherwise be destroyed after bus_, portal_ and the
    // heard_ that its handler writes to.
    void TearDown() override { app.reset(); }

    bool page_is_dark() { return page("return matchMedia('(prefers-color-scheme: dark)').matches;") == "true"; }
    bool gtk_prefers_dark() {
        gboolean dark = FALSE;
        g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
        return dark != FALSE;
    }

    PrivateBus bus_;
    bool with_portal_ = true;
    std::unique_ptr<SettingsPortal> portal_;
    std::vector<ColorScheme> heard_;
};

TEST_F(SystemTheme, WindowAndPageFollowThePortalLive) {
    Window* main = app->window("main");
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(main->set_theme(Theme::System));
    EXPECT_EQ(app->color_scheme(), ColorScheme::Light);
    EXPECT_FALSE(page_is_dark());

    portal_->set_color_scheme(1);
    ASSERT_TRUE(spin_until([&] { return app->color_scheme() == ColorScheme::Dark; }));
    EXPECT_TRUE(gtk_prefers_dark());
    // The page may pick the style up later than the GTK setting, so it is polled.
    EXPECT_TRUE(spin_until([&] { return page_is_dark(); }, std::chrono::seconds(5)));

    // A fixed theme stays put whatever the desktop does.
    ASSERT_TRUE(main->set_theme(Theme::Light));
    // The scheme is already Dark, so it goes by way of Light to make the second Dark a real
    // change.
    portal_->set_color_scheme(2);
    ASSERT_TRUE(spin_until([&] { return app->color_scheme() == ColorScheme::Light; }));
    portal_->set_color_scheme(1);
    ASSERT_TRUE(spin_until([&] { return app->color_scheme() == ColorScheme::Dark; }));
    EXPECT_FALSE(gtk_prefers_dark());
    EXPECT_TRUE(spin_until([&] { return !page_is_dark(); }, std::chrono::seconds(5)));

    // Back on System, the window takes the desktop's style again.
    ASSERT_TRUE(main->set_theme(Theme::System));
    EXPECT_TRUE(gtk_prefers_dark());
    // The portal's 1, 2, 1 and nothing else: neither the starting style nor the set_theme calls
    // reach the handler.
    EXPECT_EQ(heard_, (std::vector<ColorScheme>{ColorScheme::Dark, ColorScheme::Light, ColorScheme::Dark}));
}

class SystemThemeWithoutPortal : public SystemTheme {
protected:
    void SetUp() override {
        // Set first, because the base SetUp reads it when it decides on the portal.
        with_portal_ = false;
        SystemTheme::SetUp();
    }
};

TEST_F(SystemThemeWithoutPortal, FollowsTheGtkThemeName) {
    Window* main = app->window("main");
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(main->set_theme(Theme::System));
    GtkSettings* settings = gtk_settings_get_default();
    // The test changes the name alone; the dark preference checked below is set by the application
    // in answer.
    g_object_set(settings, "gtk-theme-name", "Adwaita-dark", nullptr);
    ASSERT_TRUE(spin_until([&] { return app->color_scheme() == ColorScheme::Dark; }));
    EXPECT_TRUE(gtk_prefers_dark());
    g_object_set(settings, "gtk-theme-name", "Adwaita", nullptr);
    ASSERT_TRUE(spin_until([&] { return app->color_scheme() == ColorScheme::Light; }));
    EXPECT_FALSE(gtk_prefers_dark());
}

}  // namespace
}  // namespace desktop::testing
