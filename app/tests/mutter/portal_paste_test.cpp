// The GNOME paste with the real compositor doing the typing: the portal of
// the test hands each key to mutter's own RemoteDesktop interface (as
// GNOME's portal does), and mutter types it into a foot terminal and a GTK
// field on the headless mutter of scripts/test. Both must get the text.

#include "clipboard_text.hpp"
#include "foot_terminal.hpp"
#include "glue/session_paste.hpp"
#include "main_loop.hpp"
#include "mutter_keyboard.hpp"
#include "notification_server.hpp"
#include "private_bus.hpp"
#include "remote_desktop_portal.hpp"

#include <gtest/gtest.h>
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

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

// Hands the portal's keys to mutter `late` after they came, in order, as a
// portal still starting up does.
class LateKeys {
public:
    LateKeys(MutterKeyboard& keyboard, std::chrono::milliseconds late)
        : keyboard_(keyboard), late_(late), thread_([this] { forward(); }) {}
    ~LateKeys() {
        {
            std::lock_guard lock(mutex_);
            ending_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    LateKeys(const LateKeys&) = delete;
    LateKeys& operator=(const LateKeys&) = delete;

    void key(int keysym, bool pressed) {
        {
            std::lock_guard lock(mutex_);
            keys_.push_back({std::chrono::steady_clock::now() + late_, keysym, pressed});
        }
        changed_.notify_all();
    }

private:
    struct Due {
        std::chrono::steady_clock::time_point at;
        int keysym;
        bool pressed;
    };
    void forward() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return ending_ || !keys_.empty(); });
            if (keys_.empty()) return;
            const Due due = keys_.front();
            // Ending sends what is left at once: no key stays down.
            changed_.wait_until(lock, due.at, [this] { return ending_; });
            keys_.pop_front();
            lock.unlock();
            keyboard_.key(due.keysym, due.pressed);
            lock.lock();
        }
    }

    MutterKeyboard& keyboard_;
    std::chrono::milliseconds late_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Due> keys_;
    bool ending_ = false;
    std::thread thread_;
};

// A GTK text field in a window of its own on the mutter display, with the
// focus once it has it. The display holds the test's bus (it reads the
// desktop's settings there); closed, it lets the bus go down at once.
class FocusedField {
public:
    FocusedField() : window_(gtk_window_new(GTK_WINDOW_TOPLEVEL)), entry_(gtk_entry_new()) {
        gtk_container_add(GTK_CONTAINER(window_), entry_);
        gtk_widget_show_all(window_);
        focused_ = desktop::testing::run_loop_until(
            [&] { return gtk_window_is_active(GTK_WINDOW(window_)) && gtk_widget_has_focus(entry_); }, 30s);
    }
    ~FocusedField() {
        gtk_widget_destroy(window_);
        gdk_display_close(gdk_display_get_default());
    }
    FocusedField(const FocusedField&) = delete;
    FocusedField& operator=(const FocusedField&) = delete;

    bool focused() const { return focused_; }
    std::string text() const { return gtk_entry_get_text(GTK_ENTRY(entry_)); }
    void clear() { gtk_entry_set_text(GTK_ENTRY(entry_), ""); }
    // Whether the field comes to hold `text` within 10 s.
    bool shows(const std::string& text) const {
        return desktop::testing::run_loop_until([&] { return this->text() == text; }, 10s);
    }

private:
    GtkWidget* window_;
    GtkWidget* entry_;
    bool focused_ = false;
};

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
        portal_->on_key = [this](const Portal::Key& key) {
            std::lock_guard lock(late_mutex_);
            if (late_) return late_->key(key.keysym, key.pressed != 0);
            keyboard_->key(key.keysym, key.pressed != 0);
        };
        notifications_ = std::make_unique<desktop::testing::NotificationServer>(bus_.service());
        ASSERT_TRUE(bus_.own_name("org.freedesktop.portal.Desktop"));
        ASSERT_TRUE(bus_.own_name("org.freedesktop.Notifications"));
        folder_ = std::filesystem::path(::testing::TempDir()) / "voxlane-gnome-paste";
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override {
        keys_late_by(std::nullopt);
        if (!folder_.empty()) std::filesystem::remove_all(folder_);
    }

    // The portal passes its keys on this late from now on (none: at once).
    void keys_late_by(std::optional<std::chrono::milliseconds> late) {
        std::lock_guard lock(late_mutex_);
        late_.reset();
        if (late) late_.emplace(*keyboard_, *late);
    }

    dictation::ports::PasteResult paste(const std::string& text, std::chrono::milliseconds settle = 0ms) {
        const PasteNow now = session_paste(desktop::SessionKind::Wayland, [] { return locale::Lang::En; }, portal_only,
                                           consent_file(folder_ / "grant"));
        std::optional<dictation::ports::PasteResult> result;
        now(text, voxlane_paste::PasteOptions{settle, 300ms, true},
            [&result](dictation::ports::PasteResult r, std::optional<std::string>) { result = r; });
        EXPECT_TRUE(desktop::testing::run_loop_until([&] { return result.has_value(); }, 60s));
        return result.value_or(tl::unexpected(voxlane_core::dictation::PasteFailure::Failed));
    }

    // wl-copy on mutter takes the selection through a window of its own,
    // which a busy compositor may not focus in time: it is asked again.
    static void copy_as_the_user(const char* text, bool primary) {
        gchar* argv[] = {const_cast<gchar*>("wl-copy"), const_cast<gchar*>(primary ? "--primary" : "--"),
                         const_cast<gchar*>(text), nullptr};
        bool copied = false;
        for (int tries = 0; tries < 3 && !copied; ++tries) {
            if (tries > 0) desktop::testing::run_loop_for(500ms);
            gint status = 0;
            ASSERT_TRUE(g_spawn_sync(nullptr, argv, nullptr,
                                     static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                              G_SPAWN_STDERR_TO_DEV_NULL),
                                     nullptr, nullptr, nullptr, nullptr, &status, nullptr));
            copied = g_spawn_check_wait_status(status, nullptr);
        }
        ASSERT_TRUE(copied) << "wl-copy could not take the " << (primary ? "primary selection" : "clipboard");
    }

    desktop::testing::PrivateBus bus_;
    std::unique_ptr<MutterKeyboard> keyboard_;
    std::unique_ptr<Portal> portal_;
    std::unique_ptr<desktop::testing::NotificationServer> notifications_;
    std::filesystem::path folder_;
    std::mutex late_mutex_;
    std::optional<LateKeys> late_;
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
    FocusedField field;
    ASSERT_TRUE(field.focused()) << "the field never took the focus";
    EXPECT_TRUE(paste(kDictated)) << "the paste failed";
    EXPECT_TRUE(field.shows(kDictated)) << field.text();
}

// The portal's key reaches the window a second late: the field gets the
// text and the user's clipboard comes back after; five seconds late, the
// text waits on the clipboard, the user is told once and the paste failed,
// and the late key still pastes the text, never the user's clipboard.
TEST_F(GnomePortalPaste, ALateKeyPastesTheTextNeverTheUsersClipboard) {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "GTK cannot open the mutter display";
    FocusedField field;
    ASSERT_TRUE(field.focused()) << "the field never took the focus";
    struct Case {
        std::chrono::milliseconds late;
        bool pasted;
    };
    for (const Case c : {Case{1000ms, true}, Case{5000ms, false}}) {
        SCOPED_TRACE(c.late.count());
        field.clear();
        copy_as_the_user("the user's", false);
        notifications_->calls.clear();
        keys_late_by(c.late);
        const auto pasted = paste(kDictated, 50ms);
        EXPECT_EQ(pasted.has_value(), c.pasted);
        if (!c.pasted) {
            EXPECT_EQ(pasted, dictation::ports::PasteResult(tl::unexpected(voxlane_core::dictation::PasteFailure::Failed)));
        }
        EXPECT_EQ(clipboard_text(), c.pasted ? "the user's" : kDictated);
        EXPECT_TRUE(field.shows(kDictated)) << field.text();
        // The notice travels over the bus: a busy machine delivers it late.
        desktop::testing::run_loop_until([&] { return !c.pasted && !notifications_->calls.empty(); }, c.pasted ? 200ms : 5s);
        ASSERT_EQ(notifications_->calls.size(), c.pasted ? 0u : 1u);
        if (!c.pasted) {
            EXPECT_EQ(notifications_->calls[0].summary, "Copied: press Ctrl+V");
        }
        keys_late_by(std::nullopt);
    }
}

// The shortcut that asked for the paste may still hold Control: the field
// gets Shift+Insert alone, and so the text.
TEST_F(GnomePortalPaste, AControlStillHeldDoesNotJoinThePasteKeys) {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "GTK cannot open the mutter display";
    FocusedField field;
    ASSERT_TRUE(field.focused()) << "the field never took the focus";
    // Held on the desktop's keyboard, as by the user's hand.
    ASSERT_TRUE(keyboard_->key(0xffe3, true));
    EXPECT_TRUE(paste(kDictated, 50ms)) << "the paste failed";
    EXPECT_TRUE(field.shows(kDictated)) << field.text();
    keyboard_->key(0xffe3, false);
}

}  // namespace
}  // namespace voxlane::glue
