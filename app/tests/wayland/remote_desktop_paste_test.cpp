// GNOME and KDE as the paste sees them: a real compositor's clipboard (the
// headless sway of scripts/test, with its virtual keyboard left out) and the
// RemoteDesktop portal's keyboard, a portal of the test's own on a private
// bus, which records the keys and what the clipboard held as they came.

#include "clipboard_text.hpp"
#include "glue/session_paste.hpp"
#include "main_loop.hpp"
#include "notification_server.hpp"
#include "private_bus.hpp"
#include "remote_desktop_portal.hpp"
#include "test_compositor.hpp"

#include <gtest/gtest.h>
#include <glib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace voxlane::glue {
namespace {

using namespace std::chrono_literals;
using voxlane_core::dictation::PasteFailure;
using Portal = desktop::testing::FakeRemoteDesktopPortal;
using voxlane::testing::clipboard_text;
using voxlane::testing::primary_text;

// The modifiers a shortcut may still hold (Control, Alt, Super) are let go
// first; then Shift+Insert.
const std::vector<Portal::Key> kShiftInsert{{0xffe3, 0}, {0xffe4, 0}, {0xffe9, 0}, {0xffea, 0}, {0xffeb, 0}, {0xffec, 0},
                                   {0xffe1, 1}, {0xff63, 1}, {0xff63, 0}, {0xffe1, 0}};
constexpr int kInsert = 0xff63;

// The compositor keeps its virtual keyboard to itself; the portal offers one.
voxlane_paste::wayland::Capabilities portal_only() {
    // Starts from the real probe, so what it finds of the clipboard tools still counts; only the
    // two keyboard flags are forced. With the compositor's own virtual keyboard left on, the paste
    // could type without the portal.
    voxlane_paste::wayland::Capabilities found = voxlane_paste::wayland::probe();
    found.virtual_keyboard = false;
    found.portal_keyboard = true;
    return found;
}

void copy_as_the_user(const char* text, bool primary = false) {
    // The array ends at its first null: a clipboard copy runs wl-copy with the text alone, a
    // primary copy with --primary and then the text.
    gchar* argv[] = {const_cast<gchar*>("wl-copy"), primary ? const_cast<gchar*>("--primary") : const_cast<gchar*>(text),
                     primary ? const_cast<gchar*>(text) : nullptr, nullptr};
    gint status = 0;
    // wl-copy leaves a process in the background to serve the selection, so its output goes to
    // /dev/null rather than staying attached to the test's. A failed ASSERT here returns from this
    // helper only; the calling test runs on.
    ASSERT_TRUE(g_spawn_sync(nullptr, argv, nullptr,
                             static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                      G_SPAWN_STDERR_TO_DEV_NULL),
                             nullptr, nullptr, nullptr, nullptr, &status, nullptr));
    ASSERT_TRUE(g_spawn_check_wait_status(status, nullptr));
}

// Each test gets its own bus, portal and notification server, and a grant file path with nothing
// kept there. A paste goes from program_run() through paste() to the portal, whose on_key notes
// what the selections hold at that moment.
class PortalPaste : public ::testing::Test {
protected:
    void SetUp() override {
        if (!voxlane::testing::use_test_compositor()) {
            GTEST_SKIP() << "no Wayland compositor (scripts/test starts a headless sway)";
        }
        if (!portal_only().can_paste_through_portal()) GTEST_SKIP() << "wl-clipboard is not installed";
        ASSERT_TRUE(bus_.up()) << "no private D-Bus (dbus-daemon missing?)";
        portal_ = std::make_unique<Portal>(bus_.service());
        // Only the press of Insert is noted, so the ten key events of one paste give one entry.
        // The selections are read inside the callback, because after the paste they hold the
        // user's own text again. The lock is taken after the two wl-paste runs and covers just the
        // push.
        portal_->on_key = [this](const Portal::Key& key) {
            if (key.keysym != kInsert || key.pressed == 0) return;
            auto held = clipboard_text().value_or("<nothing>") + " | " + primary_text().value_or("<nothing>");
            std::lock_guard lock(mutex_);
            held_at_insert_.push_back(held);
        };
        notifications_ = std::make_unique<desktop::testing::NotificationServer>(bus_.service());
        // The names are taken once both servers exist, so whoever finds a name on the bus also
        // finds its server behind it.
        ASSERT_TRUE(bus_.own_name("org.freedesktop.portal.Desktop"));
        ASSERT_TRUE(bus_.own_name("org.freedesktop.Notifications"));
        dir_ = std::filesystem::path(::testing::TempDir()) / "voxlane-portal-grant";
        // The folder's path is the same for all tests here; a grant left by an interrupted run
        // would spare the consent that the tests count.
        std::filesystem::remove_all(dir_);
    }

    void TearDown() override {
        // TearDown also runs when SetUp skipped or failed early, and then the path is still empty.
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }

    // One dictation's paste in a program run with its own portal session.
    dictation::ports::PasteResult paste(const PasteNow& now, const std::string& text) {
        std::optional<dictation::ports::PasteResult> result;
        now(text, voxlane_paste::PasteOptions{0ms, 100ms, true},
            [&result](dictation::ports::PasteResult r, std::optional<std::string>) { result = r; });
        // EXPECT and not ASSERT, since a function that returns a value cannot use ASSERT. After a
        // timeout the caller gets Failed, which matches neither a success nor the Unsupported that
        // tests expect.
        EXPECT_TRUE(desktop::testing::run_loop_until([&] { return result.has_value(); }, 30s));
        return result.value_or(tl::unexpected(PasteFailure::Failed));
    }

    // Each call stands for a new start of the program: the new PasteNow shares nothing with an
    // earlier one but the grant file and, if given, the typed flag.
    PasteNow program_run(std::shared_ptr<PortalTyped> typed = nullptr) {
        return session_paste(desktop::SessionKind::Wayland, [] { return locale::Lang::En; }, portal_only,
                             consent_file(dir_ / "grant"), std::move(typed));
    }

    // Clipboard and primary selection as the paste keys came.
    std::vector<std::string> held_at_insert() {
        // Returns a copy made under the lock, so on_key may add entries while the test compares.
        std::lock_guard lock(mutex_);
        return held_at_insert_;
    }

    // Declared first and so destroyed last: the portal and the notification server were built on
    // this bus's service.
    desktop::testing::PrivateBus bus_;
    std::unique_ptr<Portal> portal_;
    std::unique_ptr<desktop::testing::NotificationServer> notifications_;
    std::filesystem::path dir_;
    std::mutex mutex_;
    std::vector<std::string> held_at_insert_;
};

// Shift+Insert: text fields paste the clipboard, terminals the primary
// selection; both hold the text and both come back.
TEST_F(PortalPaste, TheConsentedKeyboardPastesTheTextAndTheUsersSelectionsComeBack) {
    // Two different texts, so that a restore that swaps the selections or fills both from one
    // would fail below.
    copy_as_the_user("the user's");
    copy_as_the_user("the user's selection", true);
    const auto pasted = paste(program_run(), "dictated through the portal");
    ASSERT_TRUE(pasted) << "the paste failed";
    EXPECT_EQ(portal_->keys(), kShiftInsert);
    EXPECT_EQ(held_at_insert(), std::vector<std::string>{"dictated through the portal | dictated through the portal"});
    // Read right after the result, without running the main loop again: the selections must be
    // back by the time the paste reports success.
    EXPECT_EQ(clipboard_text(), "the user's");
    EXPECT_EQ(primary_text(), "the user's selection");
    EXPECT_EQ(portal_->consents_asked(), 1);
    // Gives a late notification time to arrive before the check that there was none.
    desktop::testing::run_loop_for(200ms);
    EXPECT_TRUE(notifications_->calls.empty());
    // No typed flag is passed here, so readiness has to come from the grant the paste left in the
    // file.
    EXPECT_EQ(session_status(desktop::SessionKind::Wayland, portal_only, consent_file(dir_ / "grant")),
              (ipc::SessionStatus{desktop::SessionKind::Wayland, ipc::PasteMethod::RemoteDesktop, true}));
}

TEST_F(PortalPaste, ADeclinedConsentLeavesTheTextOnTheClipboardAndTellsTheUserAtEachPasteWithoutAskingAgain) {
    portal_->answer_with(1);
    // One PasteNow serves both pastes, as the refusal is remembered within a run. A second
    // program_run() would find no grant in the file and could ask again.
    const PasteNow now = program_run();
    for (const char* text : {"declined once", "declined twice"}) {
        SCOPED_TRACE(text);
        // Without this the second round would be satisfied by the first round's notification.
        notifications_->calls.clear();
        EXPECT_EQ(paste(now, text), dictation::ports::PasteResult(tl::unexpected(PasteFailure::Unsupported)));
        EXPECT_EQ(clipboard_text(), text);
        // The paste's result and the notification are separate events, so the notification is
        // waited for on its own.
        ASSERT_TRUE(desktop::testing::run_loop_until([&] { return !notifications_->calls.empty(); }, 30s));
        EXPECT_EQ(notifications_->calls[0].summary, "Copied: press Ctrl+V");
    }
    EXPECT_EQ(portal_->consents_asked(), 1);
    EXPECT_TRUE(portal_->keys().empty());
    EXPECT_FALSE(std::filesystem::exists(dir_ / "grant"));
    EXPECT_EQ(session_status(desktop::SessionKind::Wayland, portal_only, consent_file(dir_ / "grant")),
              (ipc::SessionStatus{desktop::SessionKind::Wayland, ipc::PasteMethod::RemoteDesktop, false}));
}

TEST_F(PortalPaste, TheNextRunBringsTheKeptGrantAndNobodyIsAskedAgain) {
    ASSERT_TRUE(paste(program_run(), "first run"));
    // The first PasteNow is gone by now, so only the grant file can spare the user a second
    // question.
    ASSERT_TRUE(paste(program_run(), "second run"));
    EXPECT_EQ(portal_->consents_asked(), 1);
    ASSERT_EQ(portal_->selected().size(), 2u);
    // The second run presents what the first one stored, grant-1.
    EXPECT_EQ(portal_->selected()[1], (Portal::Selected{1, 2, "grant-1"}));
    // The portal hands out a new grant at each start, and the newest must replace the one just
    // used: the file goes from grant-1 to grant-2.
    EXPECT_EQ(consent_file(dir_ / "grant").load(), std::optional<std::string>("grant-2"));
    // The grant is the user's alone.
    const auto mode = std::filesystem::status(dir_ / "grant").permissions();
    // Masks out the owner's bits: mode 0600 leaves nothing, while 0644 would leave 0044 and fail.
    EXPECT_EQ(mode & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none);
}

TEST_F(PortalPaste, APortalThatKeepsNoGrantIsReadyOnceAPasteWentThrough) {
    portal_->keep_no_grants();
    // Shared by the paste, which sets it once text was typed, and by the status below, which reads
    // it anew at each call.
    auto typed = std::make_shared<PortalTyped>();
    const auto status = [&] {
        return session_status(desktop::SessionKind::Wayland, portal_only, consent_file(dir_ / "grant"), typed->yes);
    };
    EXPECT_FALSE(status().ready);
    // Both pastes use this one PasteNow: with no grant to keep, the open session is what saves the
    // second question.
    const PasteNow now = program_run(typed);
    ASSERT_TRUE(paste(now, "no grant comes back"));
    ASSERT_TRUE(paste(now, "the session stays open"));
    EXPECT_EQ(portal_->consents_asked(), 1);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "grant"));
    // There is no grant file, so the typed flag alone turns the status from not ready to ready.
    EXPECT_EQ(status(), (ipc::SessionStatus{desktop::SessionKind::Wayland, ipc::PasteMethod::RemoteDesktop, true}));
}

TEST_F(PortalPaste, AConsentNobodyAnswersLeavesTheMainLoopFreeAndTheProgramCanEnd) {
    portal_->never_answer();
    // Generous: only whether the main thread answers at all is at stake
    // (the consent waits two minutes).
    constexpr auto kAnswers = 20s;
    bool called = false;
    // Held by pointer so that the test can destroy it in the middle of the wait, as the program's
    // end would.
    auto now = std::make_unique<PasteNow>(program_run());
    auto began = std::chrono::steady_clock::now();
    (*now)("nobody answers", voxlane_paste::PasteOptions{0ms, 100ms, true},
           [&called](dictation::ports::PasteResult, std::optional<std::string>) { called = true; });
    EXPECT_LT(std::chrono::steady_clock::now() - began, kAnswers) << "the paste waited on the main thread";
    // The main loop runs while the dialog is open.
    bool ticked = false;
    // A timer fires only if the main loop gets to run, so ticked shows that the open question does
    // not block it.
    g_timeout_add(
        10,
        [](gpointer data) -> gboolean {
            *static_cast<bool*>(data) = true;
            return G_SOURCE_REMOVE;
        },
        &ticked);
    // Waits for the question as well as the tick, so that the reset below surely falls into an
    // unanswered consent.
    ASSERT_TRUE(desktop::testing::run_loop_until([&] { return ticked && portal_->consents_asked() == 1; }, 30s));
    EXPECT_FALSE(called);
    // The program ending stops the wait instead of sitting it out.
    began = std::chrono::steady_clock::now();
    now.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - began, kAnswers) << "ending waited for the consent";
    // Lets the loop deliver whatever the ended paste may still have queued, while the variables
    // its callback refers to are alive.
    desktop::testing::run_loop_for(100ms);
}

}  // namespace
}  // namespace voxlane::glue
