// The GNOME paste with the real compositor doing the typing: the portal of
// the test hands each key to mutter's own RemoteDesktop interface (as
// GNOME's portal does), and mutter types it into a foot terminal and a GTK
// field on the headless mutter of scripts/test. Both must get the text.

#include "clipboard_text.hpp"
#include "foot_terminal.hpp"
#include "glue/session_paste.hpp"
#include "main_loop.hpp"
#include "mutter_keyboard.hpp"
#include "private_bus.hpp"
#include "remote_desktop_portal.hpp"

#include <gtest/gtest.h>
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

// Fontconfig, under GTK, keeps its caches until exit, and GTK leaves some of
// a closed display's drawing and protocol objects behind; they are not ours.
// (Our own Wayland code is checked for leaks by the paste tests on sway.)
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libgdk-3.so\nleak:libcairo.so\nleak:libpixman-1.so\n"
           "leak:libwayland-client.so\n";
}

namespace voxlane::glue {
namespace {

using namespace std::chrono_literals;
using Portal = desktop::testing::FakeRemoteDesktopPortal;
using voxlane::testing::clipboard_text;
using voxlane::testing::primary_text;
using voxlane_paste::testing::FootTerminal;
using voxlane::testing::MutterKeyboard;

// Umlauts, an emoji and symbols that no key of the layout types.
constexpr const char* kDictated = "Grüße aus GNOME 😀 – ½ “ok”";

voxlane_paste::wayland::Capabilities portal_only() {
    voxlane_paste::wayland::Capabilities found = voxlane_paste::wayland::probe();
    found.portal_keyboard = true;
    return found;
}

class GnomePortalPaste : public ::testing::Test {
protected:
    void SetUp() override {
        const char* socket = std::getenv("VOXLANE_TEST_MUTTER_DISPLAY");
        if (socket == nullptr || *socket == '\0') GTEST_SKIP() << "no mutter (scripts/test starts a headless one)";
        const std::filesystem::path run = std::filesystem::path(socket).parent_path();
        setenv("WAYLAND_DISPLAY", socket, 1);
        setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
        setenv("GDK_BACKEND", "wayland", 1);
        // GTK's accessibility bridge would hold the test's bus past its end.
        setenv("NO_AT_BRIDGE", "1", 1);
        if (!portal_only().can_paste_through_portal()) GTEST_SKIP() << "wl-clipboard is not installed";
        keyboard_ = std::make_unique<MutterKeyboard>(run / "bus");
        ASSERT_TRUE(keyboard_->ok()) << "mutter's RemoteDesktop took no keys";
        ASSERT_TRUE(bus_.up()) << "no private D-Bus (dbus-daemon missing?)";
        portal_ = std::make_unique<Portal>(bus_.service());
        portal_->on_key = [this](const Portal::Key& key) { keyboard_->key(key.keysym, key.pressed != 0); };
        ASSERT_TRUE(bus_.own_name("org.freedesktop.portal.Desktop"));
        folder_ = std::filesystem::path(::testing::TempDir()) / "voxlane-gnome-paste";
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override {
        if (!folder_.empty()) std::filesystem::remove_all(folder_);
    }

    dictation::ports::PasteResult paste(const std::string& text) {
        const PasteNow now = session_paste(desktop::SessionKind::Wayland, [] { return locale::Lang::En; }, portal_only,
                                           consent_file(folder_ / "grant"));
        std::optional<dictation::ports::PasteResult> result;
        now(text, voxlane_paste::PasteOptions{0ms, 300ms, true},
            [&result](dictation::ports::PasteResult r, std::optional<std::string>) { result = r; });
        EXPECT_TRUE(desktop::testing::run_loop_until([&] { return result.has_value(); }, 60s));
        return result.value_or(tl::unexpected(voxlane_core::dictation::PasteFailure::Failed));
    }

    static void copy_as_the_user(const char* text, bool primary) {
        gchar* argv[] = {const_cast<gchar*>("wl-copy"), const_cast<gchar*>(primary ? "--primary" : "--"),
                         const_cast<gchar*>(text), nullptr};
        gint status = 0;
        ASSERT_TRUE(g_spawn_sync(nullptr, argv, nullptr,
                                 static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                          G_SPAWN_STDERR_TO_DEV_NULL),
                                 nullptr, nullptr, nullptr, nullptr, &status, nullptr));
        ASSERT_TRUE(g_spawn_check_wait_status(status, nullptr));
    }

    desktop::testing::PrivateBus bus_;
    std::unique_ptr<MutterKeyboard> keyboard_;
    std::unique_ptr<Portal> portal_;
    std::filesystem::path folder_;
};

TEST_F(GnomePortalPaste, ATerminalGetsTheTextAndTheUsersSelectionsComeBack) {
    FootTerminal foot(folder_);
    ASSERT_TRUE(desktop::testing::run_loop_until([&] { return foot.ready(); }, 30s)) << "foot never started";
    desktop::testing::run_loop_for(500ms);  // mapped and focused
    copy_as_the_user("the user's", false);
    copy_as_the_user("the user's selection", true);
    ASSERT_TRUE(paste(kDictated)) << "the paste failed";
    EXPECT_TRUE(desktop::testing::run_loop_until([&] { return foot.typed() == kDictated; }, 10s)) << foot.typed();
    EXPECT_EQ(clipboard_text(), "the user's");
    EXPECT_EQ(primary_text(), "the user's selection");
}

TEST_F(GnomePortalPaste, ATextFieldGetsTheText) {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "GTK cannot open the mutter display";
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* entry = gtk_entry_new();
    gtk_container_add(GTK_CONTAINER(window), entry);
    gtk_widget_show_all(window);
    const bool focused = desktop::testing::run_loop_until(
        [&] { return gtk_window_is_active(GTK_WINDOW(window)) && gtk_widget_has_focus(entry); }, 30s);
    if (focused) {
        EXPECT_TRUE(paste(kDictated)) << "the paste failed";
        EXPECT_TRUE(desktop::testing::run_loop_until(
            [&] { return std::string(gtk_entry_get_text(GTK_ENTRY(entry))) == kDictated; }, 10s))
            << gtk_entry_get_text(GTK_ENTRY(entry));
    }
    gtk_widget_destroy(window);
    // The display holds the test's bus (it reads the desktop's settings
    // there); closed, it lets the bus go down at once.
    gdk_display_close(gdk_display_get_default());
    ASSERT_TRUE(focused) << "the field never took the focus";
}

}  // namespace
}  // namespace voxlane::glue
