// GNOME's compositor for real (mutter 43, headless, from scripts/test): it
// offers neither the data-control nor the virtual-keyboard protocol, so the
// status says nothing can type, and a paste ends as not supported, with a
// notification only when the text did reach the clipboard.

#include "clipboard_text.hpp"
#include "glue/session_paste.hpp"
#include "main_loop.hpp"
#include "notification_server.hpp"
#include "private_bus.hpp"

#include <gtest/gtest.h>
#include <glib.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace voxlane::glue {
namespace {

using namespace std::chrono_literals;

using voxlane::testing::clipboard_text;

class Mutter : public ::testing::Test {
protected:
    void SetUp() override {
        const char* socket = std::getenv("VOXLANE_TEST_MUTTER_DISPLAY");
        if (socket == nullptr || *socket == '\0') GTEST_SKIP() << "no mutter (scripts/test starts a headless one)";
        setenv("WAYLAND_DISPLAY", socket, 1);
    }
};

TEST_F(Mutter, NothingTypesAndThePasteSaysSo) {
    const auto found = voxlane_paste::wayland::probe();
    EXPECT_TRUE(found.compositor);
    EXPECT_FALSE(found.data_control);
    EXPECT_FALSE(found.virtual_keyboard);
    EXPECT_EQ(session_status(desktop::SessionKind::Wayland),
              (ipc::SessionStatus{desktop::SessionKind::Wayland, ipc::PasteMethod::None, false}));

    desktop::testing::PrivateBus bus;
    ASSERT_TRUE(bus.up()) << "no private D-Bus (dbus-daemon missing?)";
    desktop::testing::NotificationServer server(bus.service());
    ASSERT_TRUE(bus.own_name("org.freedesktop.Notifications"));
    const PasteNow paste = session_paste(desktop::SessionKind::Wayland, [] { return locale::Lang::De; });
    std::optional<dictation::ports::PasteResult> result;
    paste("auf GNOME diktiert", {}, [&result](dictation::ports::PasteResult r, std::optional<std::string>) { result = r; });
    ASSERT_TRUE(desktop::testing::run_loop_until([&] { return result.has_value(); }, 30s));
    EXPECT_EQ(*result, dictation::ports::PasteResult(tl::unexpected(voxlane_core::dictation::PasteFailure::Unsupported)));
    // The user is told to paste exactly when the text is there to paste.
    const bool copied = clipboard_text() == std::optional<std::string>("auf GNOME diktiert");
    desktop::testing::run_loop_for(300ms);
    ASSERT_EQ(server.calls.size(), copied ? 1u : 0u);
    if (copied) {
        EXPECT_EQ(server.calls[0].summary, "Kopiert: Strg+V drücken");
    }
}

}  // namespace
}  // namespace voxlane::glue
