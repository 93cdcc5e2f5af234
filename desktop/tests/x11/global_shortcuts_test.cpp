#include "desktop/linux/x11_global_shortcuts.hpp"

#include "main_loop.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace desktop {
namespace {

using namespace std::chrono_literals;

// Runs the default main loop for a while, so grabbed key events reach the
// handlers.
void run_loop_for(std::chrono::milliseconds span) {
    testing::run_loop_for(span, 2ms);
}

// A second X client: types with XTest and grabs keys of its own.
class OtherClient {
public:
    OtherClient() : display_(XOpenDisplay(nullptr)) {}
    ~OtherClient() {
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    Display* display() const { return display_; }

    KeyCode code(KeySym sym) const { return XKeysymToKeycode(display_, sym); }
    void key(KeySym sym, bool down) {
        XTestFakeKeyEvent(display_, code(sym), down ? True : False, CurrentTime);
        XSync(display_, False);
    }
    void tap(KeySym sym) {
        key(sym, true);
        key(sym, false);
    }
    // Caps Lock and Num Lock are toggles: on or off, as asked.
    void set_lock(KeySym sym, unsigned int mask, bool on) {
        XkbStateRec xkb{};
        XkbGetState(display_, XkbUseCoreKbd, &xkb);
        const bool is_on = (xkb.locked_mods & mask) != 0;
        if (is_on != on) tap(sym);
    }

private:
    Display* display_;
};

class GlobalShortcutsX11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (DISPLAY unset); run through scripts/test";
        auto made = make_x11_global_shortcuts();
        if (!made) GTEST_SKIP() << "no X display: " << made.error().message;
        shortcuts_ = std::move(*made);
        if (other_.display() == nullptr) GTEST_SKIP() << "cannot open a second X connection";
        int event = 0, error = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(other_.display(), &event, &error, &major, &minor)) GTEST_SKIP() << "no XTEST";
    }

    void TearDown() override {
        // Leave the shared display as found, also after a failed check.
        if (shortcuts_ && other_.display() != nullptr) {
            other_.set_lock(XK_Caps_Lock, LockMask, false);
            other_.set_lock(XK_Num_Lock, Mod2Mask, false);
        }
    }

    GlobalShortcuts::Handler recorder() {
        return [this](bool released) { events_.push_back(released); };
    }

    // Holds Ctrl+Alt+K for a while, with extra presses as a held key repeats.
    void hold_ctrl_alt_k() {
        other_.key(XK_Control_L, true);
        other_.key(XK_Alt_L, true);
        other_.key(XK_k, true);
        for (int i = 0; i < 5; ++i) {
            run_loop_for(20ms);
            other_.key(XK_k, true);
        }
        run_loop_for(700ms);  // long enough for the server's own auto-repeat
        other_.key(XK_k, false);
        other_.key(XK_Alt_L, false);
        other_.key(XK_Control_L, false);
        run_loop_for(150ms);
    }

    OtherClient other_;
    std::unique_ptr<GlobalShortcuts> shortcuts_;
    std::vector<bool> events_;
};

TEST_F(GlobalShortcutsX11, HeldCombinationGivesOnePressAndOneRelease) {
    ASSERT_TRUE(shortcuts_->register_shortcut("Ctrl+Alt+K", recorder()));
    hold_ctrl_alt_k();
    EXPECT_EQ(events_, (std::vector<bool>{false, true}));

    // Modifiers let go before the key: the release still arrives.
    events_.clear();
    other_.key(XK_Control_L, true);
    other_.key(XK_Alt_L, true);
    other_.key(XK_k, true);
    other_.key(XK_Alt_L, false);
    other_.key(XK_Control_L, false);
    other_.key(XK_k, false);
    run_loop_for(150ms);
    EXPECT_EQ(events_, (std::vector<bool>{false, true}));
}

// Whatever the handler sends once the shortcut is let go (a paste's keys)
// must not reach the window with the shortcut's modifiers still down.
TEST_F(GlobalShortcutsX11, TheReleaseWaitsForTheModifiersToComeUp) {
    ASSERT_TRUE(shortcuts_->register_shortcut("Ctrl+Alt+K", recorder()));
    other_.key(XK_Control_L, true);
    other_.key(XK_Alt_L, true);
    other_.key(XK_k, true);
    other_.key(XK_k, false);
    run_loop_for(150ms);
    EXPECT_EQ(events_, (std::vector<bool>{false})) << "released with Ctrl+Alt still down";
    other_.key(XK_Alt_L, false);
    run_loop_for(150ms);
    EXPECT_EQ(events_, (std::vector<bool>{false})) << "released with Ctrl still down";
    other_.key(XK_Control_L, false);
    run_loop_for(150ms);
    EXPECT_EQ(events_, (std::vector<bool>{false, true}));

    // Pressed again before the modifiers came up: the release comes first.
    events_.clear();
    other_.key(XK_Control_L, true);
    other_.key(XK_Alt_L, true);
    other_.tap(XK_k);
    run_loop_for(50ms);
    other_.tap(XK_k);
    other_.key(XK_Alt_L, false);
    other_.key(XK_Control_L, false);
    run_loop_for(150ms);
    EXPECT_EQ(events_, (std::vector<bool>{false, true, false, true}));
}

// Key events read late (the main loop was busy, the program stopped) tell
// how long ago they happened, by the server's clock.
TEST_F(GlobalShortcutsX11, EventsReadLateKnowTheirAge) {
    std::vector<std::chrono::milliseconds> ages;
    GlobalShortcuts& shortcuts = *shortcuts_;
    ASSERT_TRUE(shortcuts.register_shortcut("Ctrl+Alt+K", [&](bool released) {
        events_.push_back(released);
        ages.push_back(shortcuts.event_age());
    }));
    other_.key(XK_Control_L, true);
    other_.key(XK_Alt_L, true);
    other_.key(XK_k, true);
    std::this_thread::sleep_for(600ms);  // nothing reads them meanwhile
    other_.key(XK_k, false);
    other_.key(XK_Alt_L, false);
    other_.key(XK_Control_L, false);
    std::this_thread::sleep_for(300ms);
    run_loop_for(150ms);
    ASSERT_EQ(events_, (std::vector<bool>{false, true}));
    EXPECT_GE(ages[0], 850ms) << "the press";
    EXPECT_LT(ages[0], 5000ms);
    EXPECT_GE(ages[1], 250ms) << "the release";
    EXPECT_LT(ages[1], ages[0]);

    // Read at once, they are new.
    events_.clear();
    ages.clear();
    other_.key(XK_Control_L, true);
    other_.key(XK_Alt_L, true);
    other_.tap(XK_k);
    other_.key(XK_Alt_L, false);
    other_.key(XK_Control_L, false);
    run_loop_for(150ms);
    ASSERT_EQ(events_, (std::vector<bool>{false, true}));
    EXPECT_LT(ages[0], 150ms);
}

// What waits for the keys (a paste's key stroke) runs once the shortcut and
// its modifiers are let go, and at once when nothing is held.
TEST_F(GlobalShortcutsX11, WhatWaitsForTheKeysRunsOnceTheyAreUp) {
    ASSERT_TRUE(shortcuts_->register_shortcut("Ctrl+Alt+K", recorder()));
    int ran = 0;
    shortcuts_->when_released([&ran] { ++ran; });
    EXPECT_EQ(ran, 1) << "nothing held";

    other_.key(XK_Control_L, true);
    other_.key(XK_Alt_L, true);
    other_.key(XK_k, true);
    run_loop_for(150ms);
    ASSERT_EQ(events_, (std::vector<bool>{false}));
    shortcuts_->when_released([&ran] { ++ran; });
    other_.key(XK_k, false);
    run_loop_for(150ms);
    EXPECT_EQ(ran, 1) << "ran with Ctrl+Alt still down";
    other_.key(XK_Alt_L, false);
    other_.key(XK_Control_L, false);
    run_loop_for(150ms);
    EXPECT_EQ(events_, (std::vector<bool>{false, true}));
    EXPECT_EQ(ran, 2);
}

TEST_F(GlobalShortcutsX11, FiresWhateverLockKeysAreOn) {
    ASSERT_TRUE(shortcuts_->register_shortcut("Super+F7", recorder()));
    struct Case {
        const char* what;
        bool caps;
        bool num;
    };
    const Case cases[] = {{"no lock", false, false}, {"Caps Lock", true, false}, {"Num Lock", false, true}, {"both", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        other_.set_lock(XK_Caps_Lock, LockMask, c.caps);
        other_.set_lock(XK_Num_Lock, Mod2Mask, c.num);
        events_.clear();
        other_.key(XK_Super_L, true);
        other_.tap(XK_F7);
        other_.key(XK_Super_L, false);
        run_loop_for(150ms);
        EXPECT_EQ(events_, (std::vector<bool>{false, true}));
    }
    other_.set_lock(XK_Caps_Lock, LockMask, false);
    other_.set_lock(XK_Num_Lock, Mod2Mask, false);
    run_loop_for(50ms);
    // Other modifiers with the same key are not this shortcut.
    events_.clear();
    other_.tap(XK_F7);
    other_.key(XK_Shift_L, true);
    other_.key(XK_Super_L, true);
    other_.tap(XK_F7);
    other_.key(XK_Super_L, false);
    other_.key(XK_Shift_L, false);
    run_loop_for(150ms);
    EXPECT_TRUE(events_.empty());
}

TEST_F(GlobalShortcutsX11, CombinationGrabbedByAnotherClientIsAlreadyRegistered) {
    Display* other = other_.display();
    const ::Window root = DefaultRootWindow(other);
    // The other client holds only the Caps Lock variant: every variant we took
    // must be given back when the grab fails.
    XGrabKey(other, other_.code(XK_j), ControlMask | Mod1Mask | LockMask, root, False, GrabModeAsync, GrabModeAsync);
    XSync(other, False);
    const auto refused = shortcuts_->register_shortcut("Ctrl+Alt+J", recorder());
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("already registered"), std::string::npos) << refused.error().message;

    XUngrabKey(other, other_.code(XK_j), ControlMask | Mod1Mask | LockMask, root);
    XSync(other, False);
    ASSERT_TRUE(shortcuts_->register_shortcut("Ctrl+Alt+J", recorder())) << "a refused grab left variants behind";

    // Our own second registration of the same combination, in other words.
    const auto twice = shortcuts_->register_shortcut("alt + ctrl + j", recorder());
    ASSERT_FALSE(twice);
    EXPECT_NE(twice.error().message.find("already registered"), std::string::npos);
}

TEST_F(GlobalShortcutsX11, UnregisteredShortcutIsSilentAndFreeForOthers) {
    ASSERT_TRUE(shortcuts_->register_shortcut("Ctrl+Alt+K", recorder()));
    ASSERT_TRUE(shortcuts_->unregister_shortcut("Control+Option+k"));
    EXPECT_FALSE(shortcuts_->unregister_shortcut("Ctrl+Alt+K"));
    hold_ctrl_alt_k();
    EXPECT_TRUE(events_.empty());

    Display* other = other_.display();
    const ::Window root = DefaultRootWindow(other);
    XGrabKey(other, other_.code(XK_k), ControlMask | Mod1Mask, root, False, GrabModeAsync, GrabModeAsync);
    XSync(other, False);
    EXPECT_FALSE(shortcuts_->register_shortcut("Ctrl+Alt+K", recorder()));
    XUngrabKey(other, other_.code(XK_k), ControlMask | Mod1Mask, root);
    XSync(other, False);
}

TEST_F(GlobalShortcutsX11, HandlerMayUnregisterItsOwnShortcut) {
    ASSERT_TRUE(shortcuts_->register_shortcut("Ctrl+Alt+K", [this](bool released) {
        events_.push_back(released);
        EXPECT_TRUE(shortcuts_->unregister_shortcut("Ctrl+Alt+K"));
    }));
    hold_ctrl_alt_k();
    EXPECT_EQ(events_, (std::vector<bool>{false}));
}

}  // namespace
}  // namespace desktop
