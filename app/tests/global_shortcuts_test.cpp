/*
 * Drives the global shortcut bindings against a fake desktop shell and checks which texts end up
 * registered, which errors come back and what reaches the dictation worker. The fixture joins
 * `Shortcuts` through a `ShellSource` to the fake shell on one side and the worker's channel on
 * the other, so a simulated key press can be read back as a message. The binding tests start a
 * pair of texts, often change them, and compare the shell's registered set or call log. Two more
 * tests cover blank configuration texts and the delay before a repeated paste reaches the worker.
 */
#include "voxlane_app_testing/services.hpp"

#include "dictation/shell_source.hpp"
#include "shortcut/shortcuts.hpp"

#include <gtest/gtest.h>

namespace {

using namespace voxlane;
namespace vt = voxlane::testing;
using shortcut::error::Role;
using shortcut::shortcuts::Bindings;
using shortcut::shortcuts::Shortcuts;

class GlobalShortcuts : public ::testing::Test {
protected:
    vt::LogCapture log{{"voxlane::hotkey::shortcuts", "voxlane::hotkey::shell_source"}};
    static vt::Services::Options bare() {
        vt::Services::Options o;
        o.shortcuts = false;
        o.tray = false;
        return o;
    }
    vt::Services svc{bare()};
    std::shared_ptr<vt::FakeClock> clock = std::make_shared<vt::FakeClock>();
    std::pair<dictation::worker::Feed, dictation::worker::Receiver> channel = dictation::worker::channel(clock);
    // Members are built in the order written and destroyed in reverse: the source takes `svc.app`
    // and the sending end of `channel`, so both must stand above `shortcuts`.
    Shortcuts shortcuts{std::make_unique<dictation::shell_source::ShellSource>(svc.app, channel.first)};
    desktop::testing::FakeGlobalShortcuts& shell() { return svc.app.shortcuts(); }
};

TEST_F(GlobalShortcuts, PressAndReleaseReachTheWorker) {
    EXPECT_TRUE(shortcuts.start(Bindings{"Ctrl+Alt+Space", "Ctrl+Alt+V"}).empty());
    ASSERT_TRUE(shell().press("Ctrl+Alt+Space"));
    ASSERT_TRUE(shell().release("Ctrl+Alt+Space"));
    ASSERT_TRUE(shell().press("Ctrl+Alt+V"));
    std::vector<std::pair<Role, bool>> seen;
    using Status = voxlane::threads::channel::Receiver<dictation::worker::Msg>::Status;
    for (int i = 0; i < 3; ++i) {
        Status status;
        // The deadline is the fake clock's present time, so this takes what is already queued
        // instead of waiting for it.
        auto msg = channel.second.channel().recv_until(*clock, clock->now(), status);
        ASSERT_TRUE(msg);
        const auto& s = std::get<dictation::worker::msg::Shortcut>(*msg);
        seen.emplace_back(s.role, s.released);
    }
    EXPECT_EQ(seen, (std::vector<std::pair<Role, bool>>{{Role::Hotkey, false}, {Role::Hotkey, true}, {Role::PasteLast, false}}));
}

TEST_F(GlobalShortcuts, EquivalentTextsAreRefusedAsTheSameShortcut) {
    const auto& failures = shortcuts.start(Bindings{"Alt+K", "option+k"});
    ASSERT_EQ(failures.size(), 1u);
    // Of two equal texts the hotkey keeps the binding and paste-last gets the error, although
    // "option+k" differs from "Alt+K" in both case and modifier name.
    EXPECT_EQ(failures[0].role, Role::PasteLast);
    EXPECT_TRUE(failures[0].error.get<shortcut::error::Same>());
    EXPECT_EQ(shell().registered(), std::set<std::string>{"Alt+K"});

    // The call count is taken before the change, so that any call the refused pair made to the
    // shell would show.
    const auto calls = shell().calls().size();
    auto changed = shortcuts.change(Bindings{"Alt+J", "alt+j"});
    ASSERT_FALSE(changed);
    EXPECT_TRUE(changed.error().get<shortcut::error::Same>());
    EXPECT_EQ(shell().calls().size(), calls);  // nothing unregistered first
}

TEST_F(GlobalShortcuts, ATakenShortcutRollsBackToTheOldOne) {
    shortcuts.start(Bindings{"Ctrl+Alt+Space", std::nullopt});
    shell().hold_elsewhere("Ctrl+Space");
    auto changed = shortcuts.change(Bindings{"Ctrl+Space", std::nullopt});
    ASSERT_FALSE(changed);
    EXPECT_TRUE(changed.error().get<shortcut::error::InUse>());
    EXPECT_EQ(shell().registered(), std::set<std::string>{"Ctrl+Alt+Space"});
    // A failed change must leave the wanted bindings as they were too, or they would no longer
    // agree with what the shell has registered.
    EXPECT_EQ(shortcuts.wanted().hotkey, "Ctrl+Alt+Space");
}

TEST_F(GlobalShortcuts, ChangingOnlyThePasteLastTextLeavesTheHotkeyAlone) {
    shortcuts.start(Bindings{"Ctrl+Alt+Space", "Ctrl+Alt+V"});
    ASSERT_TRUE(shortcuts.change(Bindings{"Ctrl+Alt+Space", "Ctrl+Alt+B"}));
    // The log holds a single registration of the hotkey. For paste-last the old text is given up
    // before the new one is registered.
    EXPECT_EQ(shell().calls(), (std::vector<std::string>{"register Ctrl+Alt+Space", "register Ctrl+Alt+V",
                                                         "unregister Ctrl+Alt+V", "register Ctrl+Alt+B"}));
}

TEST_F(GlobalShortcuts, WhileSuspendedAChangeIsOnlyTriedAndResumeBindsIt) {
    shortcuts.start(Bindings{"Ctrl+Alt+Space", std::nullopt});
    shortcuts.suspend();
    EXPECT_TRUE(shell().registered().empty());

    shell().hold_elsewhere("Ctrl+X");
    // A suspended change still asks the shell: Ctrl+X is held elsewhere and fails, Ctrl+Y is free
    // and passes, yet neither stays registered.
    EXPECT_FALSE(shortcuts.change(Bindings{"Ctrl+X", std::nullopt}));
    ASSERT_TRUE(shortcuts.change(Bindings{"Ctrl+Y", std::nullopt}));
    EXPECT_TRUE(shell().registered().empty());

    EXPECT_TRUE(shortcuts.resume());
    // Resuming binds the last accepted change, not the refused Ctrl+X and not the Ctrl+Alt+Space
    // from before the suspension.
    EXPECT_EQ(shell().registered(), std::set<std::string>{"Ctrl+Y"});
    EXPECT_TRUE(shortcuts.failures().empty());
}

TEST_F(GlobalShortcuts, ServiceErrorsMapToInUseOrRefused) {
    // The kind of error follows from the message: this one is reported as `InUse`, while the
    // keysym message further down becomes `Refused` and keeps its text.
    shell().failures.set("register", "RegisterEventHotKey failed (-9878)");
    auto first = shortcuts.start(Bindings{"Ctrl+Alt+Space", std::nullopt});
    ASSERT_EQ(first.size(), 1u);
    EXPECT_TRUE(first[0].error.get<shortcut::error::InUse>());

    shell().failures.set("register", "no keysym for Space");
    // The binding that failed is tried again. Its new failure replaces the earlier one, so the
    // list still has one entry.
    shortcuts.register_missing();
    ASSERT_EQ(shortcuts.failures().size(), 1u);
    const auto* refused = shortcuts.failures()[0].error.get<shortcut::error::Refused>();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->message, "no keysym for Space");
    EXPECT_TRUE(log.wait_for("hotkey: Hotkey not registered: Ctrl+Alt+Space was refused: no keysym for Space"));
}

TEST(Bindings, BlankTextsGiveNoShortcut) {
    auto config = voxlane_core::config::Config::default_config();
    config.dictation.paste_last_hotkey = "  ";
    EXPECT_EQ(Bindings::of(config), (Bindings{"Ctrl+Alt+Space", std::nullopt}));
}

TEST(PasteAgain, TheWorkerHearsOfItOnlyAfterTheWait) {
    vt::Services svc;
    // The result is dropped so that lines from the start-up do not count. The loop below appends
    // each batch, which relies on a call returning just the new lines.
    svc.worker_lines();
    const auto start = std::chrono::steady_clock::now();
    dictation::paste_last(svc.app);
    EXPECT_EQ(svc.app.application_hides(), 1);
    std::vector<std::string> lines;
    // Five seconds is only the limit for giving up; the property under test is the lower bound of
    // 300 ms, measured from before `paste_last`.
    while (lines.size() < 2 && std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
        auto more = svc.worker_lines();
        lines.insert(lines.end(), more.begin(), more.end());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_EQ(lines, (std::vector<std::string>{"shortcut PasteLast pressed", "shortcut PasteLast released"}));
}

}  // namespace
