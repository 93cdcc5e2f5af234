// A Wayland desktop where nothing can type into other windows: the dictated
// text waits on the clipboard of a real compositor (the headless sway of
// scripts/test), the user gets one notification in the page's language from
// the session's notification server (one of the test's, on a private bus),
// and the paste counts as not done.

#include "clipboard_text.hpp"
#include "glue/session_paste.hpp"
#include "main_loop.hpp"
#include "notification_server.hpp"
#include "private_bus.hpp"
#include "test_compositor.hpp"

#include <gtest/gtest.h>
#include <glib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace voxlane::glue {
namespace {

using namespace std::chrono_literals;
using voxlane_core::dictation::PasteFailure;

// A compositor with the data-control protocol and wl-clipboard, but no
// virtual keyboard: as GNOME and KDE are to us without the portal.
voxlane_paste::wayland::Capabilities copy_only() {
    voxlane_paste::wayland::Capabilities found = voxlane_paste::wayland::probe();
    found.virtual_keyboard = false;
    return found;
}

using voxlane::testing::clipboard_text;

class CopiedOnly : public ::testing::Test {
protected:
    void SetUp() override {
        if (!voxlane::testing::use_test_compositor()) {
            GTEST_SKIP() << "no Wayland compositor (scripts/test starts a headless sway)";
        }
        if (!copy_only().can_copy()) GTEST_SKIP() << "wl-clipboard is not installed";
    }
};

TEST_F(CopiedOnly, TheTextWaitsOnTheClipboardAndTheUserIsToldOnceInThePagesLanguage) {
    desktop::testing::PrivateBus bus;
    ASSERT_TRUE(bus.up()) << "no private D-Bus (dbus-daemon missing?)";
    desktop::testing::NotificationServer server(bus.service());
    ASSERT_TRUE(bus.own_name("org.freedesktop.Notifications"));

    struct Case {
        locale::Lang lang;
        std::string text;
        std::string notice;
    };
    const Case cases[] = {
        {locale::Lang::En, "dictated, not typed", "Copied: press Ctrl+V"},
        {locale::Lang::De, "diktiert – nicht getippt", "Kopiert: Strg+V drücken"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.notice);
        server.calls.clear();
        const PasteNow paste = session_paste(desktop::SessionKind::Wayland, [lang = c.lang] { return lang; }, copy_only);
        std::optional<dictation::ports::PasteResult> result;
        paste(c.text, voxlane_paste::PasteOptions{0ms, 0ms, true},
              [&result](dictation::ports::PasteResult r, std::optional<std::string>) { result = r; });
        ASSERT_TRUE(desktop::testing::run_loop_until([&] { return result && !server.calls.empty(); }, 30s));
        EXPECT_EQ(*result, dictation::ports::PasteResult(tl::unexpected(PasteFailure::Unsupported)));
        EXPECT_EQ(clipboard_text(), c.text);
        // Late answers would show here.
        desktop::testing::run_loop_for(200ms);
        ASSERT_EQ(server.calls.size(), 1u);
        EXPECT_EQ(server.calls[0].summary, c.notice);
        EXPECT_EQ(server.calls[0].app_name, "voxlane");
    }
}

TEST_F(CopiedOnly, AClipboardThatRefusesTheTextTellsNobodyItWasCopied) {
    // As on GNOME 43's headless mutter: no data-control, and wl-copy finds no keyboard.
    desktop::testing::PrivateBus bus;
    ASSERT_TRUE(bus.up()) << "no private D-Bus (dbus-daemon missing?)";
    desktop::testing::NotificationServer server(bus.service());
    ASSERT_TRUE(bus.own_name("org.freedesktop.Notifications"));
    const voxlane_paste::wayland::Capabilities found = copy_only();
    const std::string socket = std::getenv("WAYLAND_DISPLAY");
    setenv("WAYLAND_DISPLAY", "/nonexistent/wayland-0", 1);
    const PasteNow paste = session_paste(desktop::SessionKind::Wayland, [] { return locale::Lang::En; },
                                         [found] { return found; });
    std::optional<dictation::ports::PasteResult> result;
    paste("not copied", {}, [&result](dictation::ports::PasteResult r, std::optional<std::string>) { result = r; });
    ASSERT_TRUE(desktop::testing::run_loop_until([&] { return result.has_value(); }, 30s));
    setenv("WAYLAND_DISPLAY", socket.c_str(), 1);
    // Not pasted, and kept in the history as a paste this desktop does not support.
    EXPECT_EQ(*result, dictation::ports::PasteResult(tl::unexpected(PasteFailure::Unsupported)));
    desktop::testing::run_loop_for(200ms);
    EXPECT_TRUE(server.calls.empty());
}

TEST_F(CopiedOnly, AnX11SessionNeverTakesTheWaylandRoute) {
    // Without an X display there is no X11 paster: nothing is written and nobody is told.
    unsetenv("DISPLAY");
    int probes = 0;
    const PasteNow paste = session_paste(desktop::SessionKind::X11, [] { return locale::Lang::En; },
                                         [&probes] { ++probes; return copy_only(); });
    std::optional<dictation::ports::PasteResult> result;
    paste("x11 only", {}, [&result](dictation::ports::PasteResult r, std::optional<std::string>) { result = r; });
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, dictation::ports::PasteResult(tl::unexpected(PasteFailure::Unsupported)));
    EXPECT_EQ(probes, 0);
    EXPECT_NE(clipboard_text(), std::optional<std::string>("x11 only"));
}

}  // namespace
}  // namespace voxlane::glue
