// The tray on a Wayland desktop without a StatusNotifier host (the headless
// sway of scripts/test, as KDE's compositor on its own): the indicator has
// no old system tray to fall back to there, so no tray counts, and changing
// the icon (at every start and every take) leaves nothing on standard error.

#include "private_bus.hpp"
#include "test_compositor.hpp"

#include <desktop/linux/indicator_tray.hpp>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace voxlane::glue {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void spin_for(std::chrono::milliseconds time) {
    const auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        g_usleep(1000);
    }
}

TEST(TrayOnWayland, NoHostMeansNoTrayAndNoComplaintsFromGtk) {
    if (!voxlane::testing::use_test_compositor()) {
        GTEST_SKIP() << "no Wayland compositor (scripts/test starts a headless sway)";
    }
    desktop::testing::PrivateBus bus;  // the session bus from here on: no watcher on it
    ASSERT_TRUE(bus.up()) << "no private D-Bus (dbus-daemon missing?)";
    gdk_set_allowed_backends("wayland");
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "GTK cannot open the compositor";

    std::vector<std::string> complaints;
    const guint handler = g_log_set_handler(
        "Gtk", static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
        [](const gchar*, GLogLevelFlags, const gchar* message, gpointer data) {
            static_cast<std::vector<std::string>*>(data)->emplace_back(message);
        },
        &complaints);

    char pattern[] = "/tmp/voxlane-wayland-tray-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path folder = pattern;
    {
        auto tray = desktop::make_indicator_tray("main", folder / "icons");
        ASSERT_TRUE(tray) << tray.error().message;
        std::optional<bool> shown;
        (*tray)->when_host_known([&shown](bool present) { shown = present; });
        ASSERT_TRUE((*tray)->set_icon_name("voxlane-idle-symbolic"));
        spin_for(500ms);  // past the indicator's wait for a host
        // A take: recording, transcribing, back to idle.
        for (const char* name : {"voxlane-recording-symbolic", "voxlane-transcribing-symbolic", "voxlane-idle-symbolic"}) {
            ASSERT_TRUE((*tray)->set_icon_name(name));
            ASSERT_TRUE((*tray)->set_tooltip(name));
            spin_for(100ms);
        }
        EXPECT_EQ(shown, std::optional<bool>(false));
        EXPECT_FALSE((*tray)->host_present());
    }
    spin_for(100ms);
    g_log_remove_handler("Gtk", handler);
    fs::remove_all(folder);
    EXPECT_TRUE(complaints.empty()) << complaints.front();
}

}  // namespace
}  // namespace voxlane::glue
