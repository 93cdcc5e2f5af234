/*
 * Checks parse_key_combination from both sides: texts that must yield an exact modifier mask, key
 * number and character flag, and texts that must be refused with a message. Each loop puts the
 * current text in the trace, so a failure names its row.
 */
#include "desktop/linux/x11_key_names.hpp"

#include <gtest/gtest.h>

#include <X11/X.h>

namespace desktop::x11 {
namespace {

// Keys are physical keys, numbered as Linux input codes (the X key code is
// 8 more): the names are their places on a US keyboard.
TEST(X11KeyNames, CombinationTextsMapToModifierMasksAndPhysicalKeys) {
    struct Case {
        const char* text;
        unsigned int modifiers;
        unsigned int key;
        bool character;
    };
    // Modifier words ignore case and have aliases, so Option gives the mask of Alt. The character
    // flag is true for letters and punctuation but false for digits, Space and named keys. F024
    // counts as F24.
    const Case cases[] = {
        {"Alt+Space", Mod1Mask, 57, false},
        {" ALT + space ", Mod1Mask, 57, false},
        {"Option+Command+k", Mod1Mask | Mod4Mask, 37, true},
        {"Ctrl+Shift+K", ControlMask | ShiftMask, 37, true},
        {"Super+A", Mod4Mask, 30, true},
        {"Ctrl+Z", ControlMask, 44, true},
        {"Ctrl+Y", ControlMask, 21, true},
        {"Ctrl+Q", ControlMask, 16, true},
        {"Ctrl+M", ControlMask, 50, true},
        {"Cmd+7", Mod4Mask, 8, false},
        {"Cmd+0", Mod4Mask, 11, false},
        {"CmdOrCtrl+Enter", Mod4Mask, 28, false},
        {"meta+Escape", Mod4Mask, 1, false},
        {"F5", 0, 63, false},
        {"Shift+F12", ShiftMask, 88, false},
        {"F13", 0, 183, false},
        {"F024", 0, 194, false},
        {"Ctrl+ArrowUp", ControlMask, 103, false},
        {"Ctrl+PageDown", ControlMask, 109, false},
        {"Alt+Backquote", Mod1Mask, 41, true},
        {"Alt+Quote", Mod1Mask, 40, true},
        {"Alt+Semicolon", Mod1Mask, 39, true},
        {"Ctrl+Numpad0", ControlMask, 82, false},
        {"Ctrl+NumpadAdd", ControlMask, 78, false},
        {"Ctrl+PrintScreen", ControlMask, 99, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parse_key_combination(c.text);
        // Ends the test at the first refused row, before parsed is dereferenced.
        ASSERT_TRUE(parsed) << parsed.error().message;
        EXPECT_EQ(parsed->modifiers, c.modifiers);
        EXPECT_EQ(parsed->key, c.key);
        EXPECT_EQ(parsed->character, c.character);
    }
    EXPECT_EQ(keycode_of(44), 52u);
}

TEST(X11KeyNames, UnknownKeysAndMalformedTextsAreRefused) {
    // Covers an empty part, a second key, an unknown name, a number past F24, a browser-style code
    // name and a non-ASCII letter.
    for (const char* text : {"Alt+", "", "Alt++K", "Alt+K+L", "Alt+Hyper", "Ctrl+F25", "Ctrl+KeyA", "Alt+é"}) {
        SCOPED_TRACE(text);
        const auto parsed = parse_key_combination(text);
        ASSERT_FALSE(parsed);
        EXPECT_NE(parsed.error().message.find("is no shortcut"), std::string::npos);
    }
}

}  // namespace
}  // namespace desktop::x11
