#include "desktop/linux/x11_key_names.hpp"

#include <gtest/gtest.h>

#include <X11/X.h>
#include <X11/keysym.h>

namespace desktop::x11 {
namespace {

TEST(X11KeyNames, CombinationTextsMapToModifierMasksAndKeySyms) {
    struct Case {
        const char* text;
        unsigned int modifiers;
        unsigned long keysym;
    };
    const Case cases[] = {
        {"Alt+Space", Mod1Mask, XK_space},
        {" ALT + space ", Mod1Mask, XK_space},
        {"Option+Command+k", Mod1Mask | Mod4Mask, XK_k},
        {"Ctrl+Shift+K", ControlMask | ShiftMask, XK_k},
        {"Super+A", Mod4Mask, XK_a},
        {"Cmd+7", Mod4Mask, XK_7},
        {"CmdOrCtrl+Enter", Mod4Mask, XK_Return},
        {"meta+Escape", Mod4Mask, XK_Escape},
        {"F5", 0, XK_F5},
        {"Shift+F12", ShiftMask, XK_F12},
        {"F024", 0, XK_F24},
        {"Ctrl+ArrowUp", ControlMask, XK_Up},
        {"Ctrl+PageDown", ControlMask, XK_Next},
        {"Alt+Backquote", Mod1Mask, XK_grave},
        {"Alt+Quote", Mod1Mask, XK_apostrophe},
        {"Ctrl+Numpad0", ControlMask, XK_KP_0},
        {"Ctrl+NumpadAdd", ControlMask, XK_KP_Add},
        {"Ctrl+PrintScreen", ControlMask, XK_Print},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parse_key_combination(c.text);
        ASSERT_TRUE(parsed) << parsed.error().message;
        EXPECT_EQ(parsed->modifiers, c.modifiers);
        EXPECT_EQ(parsed->keysym, c.keysym);
    }
}

TEST(X11KeyNames, UnknownKeysAndMalformedTextsAreRefused) {
    for (const char* text : {"Alt+", "", "Alt++K", "Alt+K+L", "Alt+Hyper", "Ctrl+F25", "Ctrl+KeyA", "Alt+é"}) {
        SCOPED_TRACE(text);
        const auto parsed = parse_key_combination(text);
        ASSERT_FALSE(parsed);
        EXPECT_NE(parsed.error().message.find("is no shortcut"), std::string::npos);
    }
}

}  // namespace
}  // namespace desktop::x11
