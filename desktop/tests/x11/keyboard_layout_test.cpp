#include "desktop/linux/x11_global_shortcuts.hpp"

#include "../support/private_display.hpp"
#include "main_loop.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace desktop {
namespace {

using namespace std::chrono_literals;
using testing::run_loop_for;
using testing::run_loop_until;

// X key codes of physical keys (Linux input code + 8).
constexpr unsigned int left_ctrl = 37;
constexpr unsigned int left_alt = 64;

// Shortcuts on a display of the test's own, whose layout the test switches
// with setxkbmap as a user would.
class KeyboardLayouts : public ::testing::Test {
protected:
    void SetUp() override {
        if (!display_.problem().empty()) GTEST_SKIP() << "no Xvfb of our own: " << display_.problem();
        gchar* setxkbmap = g_find_program_in_path("setxkbmap");
        if (setxkbmap == nullptr) GTEST_SKIP() << "setxkbmap is missing (x11-xkb-utils)";
        g_free(setxkbmap);
        auto made = make_x11_global_shortcuts(display_.name().c_str());
        ASSERT_TRUE(made) << made.error().message;
        shortcuts_ = std::move(*made);
        typist_ = XOpenDisplay(display_.name().c_str());
        ASSERT_NE(typist_, nullptr);
        int event = 0, error = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(typist_, &event, &error, &major, &minor)) GTEST_SKIP() << "no XTEST";
        shortcuts_->set_layout_handler([this] { ++layout_changes_; });
        // Whatever the display started with, the tests start from us.
        ASSERT_TRUE(display_.run({"setxkbmap", "us"}));
        run_loop_for(300ms);
        layout_changes_ = 0;
    }
    void TearDown() override {
        shortcuts_.reset();
        if (typist_ != nullptr) XCloseDisplay(typist_);
    }

    // The same layout again is no change, and none is seen.
    void use_layout(const char* layout) {
        const int before = layout_changes_;
        ASSERT_TRUE(display_.run({"setxkbmap", layout})) << "setxkbmap " << layout;
        if (layout == layout_) return;
        layout_ = layout;
        ASSERT_TRUE(run_loop_until([&] { return layout_changes_ > before; }, 5000ms)) << "no layout change seen";
        run_loop_for(50ms);  // the rest of the burst
    }

    // Ctrl+Alt and a physical key, pressed and let go.
    void ctrl_alt_tap(unsigned int keycode) {
        for (unsigned int code : {left_ctrl, left_alt, keycode}) XTestFakeKeyEvent(typist_, code, True, CurrentTime);
        for (unsigned int code : {keycode, left_alt, left_ctrl}) XTestFakeKeyEvent(typist_, code, False, CurrentTime);
        XSync(typist_, False);
        run_loop_for(150ms);
    }

    testing::PrivateDisplay display_;
    std::unique_ptr<GlobalShortcuts> shortcuts_;
    Display* typist_ = nullptr;
    int layout_changes_ = 0;
    std::string layout_ = "us";
    std::vector<bool> events_;
};

TEST_F(KeyboardLayouts, ShortcutsGrabThePhysicalKeyAndShowItsLabel) {
    struct Case {
        const char* layout;
        const char* combination;
        unsigned int physical;    // the key the recorder saw
        unsigned int same_letter;  // where this layout puts the letter of the key's name
        const char* key;
        const char* label;
    };
    const Case cases[] = {
        {"de", "Ctrl+Alt+Z", 52, 29, "Z", "Y"},
        {"de", "Ctrl+Alt+Y", 29, 52, "Y", "Z"},
        {"fr", "Ctrl+Alt+Q", 24, 38, "Q", "A"},
        {"fr", "Ctrl+Alt+W", 25, 52, "W", "Z"},
        {"fr", "Ctrl+Alt+M", 58, 47, "M", ","},
        {"fr", "Ctrl+Alt+Semicolon", 47, 58, "Semicolon", "M"},
        {"us", "Ctrl+Alt+Z", 52, 52, "Z", "Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.layout) + " " + c.combination);
        use_layout(c.layout);
        EXPECT_EQ(shortcuts_->key_label(c.key), c.label);
        ASSERT_TRUE(shortcuts_->register_shortcut(c.combination, [this](bool released) { events_.push_back(released); }));
        events_.clear();
        ctrl_alt_tap(c.physical);
        EXPECT_EQ(events_, (std::vector<bool>{false, true}));
        if (c.same_letter != c.physical) {
            events_.clear();
            ctrl_alt_tap(c.same_letter);
            EXPECT_TRUE(events_.empty()) << "the key that prints the name's letter fired";
        }
        ASSERT_TRUE(shortcuts_->unregister_shortcut(c.combination));
    }
    // Keys without a character of their own keep their names.
    for (const char* name : {"Space", "F5", "ArrowUp", "7", "NoSuchKey"}) EXPECT_EQ(shortcuts_->key_label(name), name);
}

TEST_F(KeyboardLayouts, ALayoutChangeKeepsTheKeyAndRelabelsIt) {
    use_layout("us");
    ASSERT_TRUE(shortcuts_->register_shortcut("Ctrl+Alt+Z", [this](bool released) { events_.push_back(released); }));
    EXPECT_EQ(shortcuts_->key_label("Z"), "Z");
    use_layout("de");
    EXPECT_EQ(shortcuts_->key_label("Z"), "Y");
    ctrl_alt_tap(52);
    EXPECT_EQ(events_, (std::vector<bool>{false, true}));
}

// Synthetic presses make the server announce a keyboard (XTest's takes over
// the core one), and a layout may be set again as it was: neither is news.
TEST_F(KeyboardLayouts, OnlyARealChangeOfLayoutIsReported) {
    use_layout("us");
    ASSERT_TRUE(shortcuts_->register_shortcut("Ctrl+Alt+Z", [this](bool released) { events_.push_back(released); }));
    const int before = layout_changes_;
    const auto tap = [this](unsigned int keycode) {
        XTestFakeKeyEvent(typist_, keycode, True, CurrentTime);
        XTestFakeKeyEvent(typist_, keycode, False, CurrentTime);
        XSync(typist_, False);
        run_loop_for(50ms);
    };
    for (unsigned int keycode : {38u, 52u, left_ctrl, 65u}) tap(keycode);
    ctrl_alt_tap(52);
    EXPECT_EQ(layout_changes_, before) << "plain presses counted as layout changes";

    use_layout("us");
    run_loop_for(300ms);
    EXPECT_EQ(layout_changes_, before) << "the same layout again counted as a change";

    use_layout("de");
    run_loop_for(300ms);
    EXPECT_EQ(layout_changes_, before + 1) << "one switch of layout, reported more than once";
    for (unsigned int keycode : {38u, 52u}) tap(keycode);
    ctrl_alt_tap(52);
    EXPECT_EQ(layout_changes_, before + 1);
    EXPECT_EQ(events_, (std::vector<bool>{false, true, false, true}));
}

}  // namespace
}  // namespace desktop
