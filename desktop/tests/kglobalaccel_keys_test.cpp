/*
 * Checks the two directions between a written key combination and the single integer Qt uses for
 * it: qt_key_code reads text into a code, qt_key_text writes a code back in KDE's spelling. Tables
 * fix exact pairs, a sweep over the key names looks for gaps and clashes, and the last test covers
 * input that both must turn down. Nothing here talks to the desktop.
 */
#include "desktop/linux/kglobalaccel_shortcuts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace desktop {
namespace {

// Each modifier is one bit above the key's own value, so a combination is a plain OR. Shift+F12 is
// 0x02000000 | 0x0100003b = 0x0300003b.
constexpr int kShift = 0x02000000;
constexpr int kCtrl = 0x04000000;
constexpr int kAlt = 0x08000000;
constexpr int kMeta = 0x10000000;
constexpr int kKeypad = 0x20000000;

// The Qt key codes KDE's shortcut service binds, and how KDE writes them
// back: modifiers as Qt orders them (Ctrl, Alt, Shift, Meta).
TEST(KGlobalAccelKeys, CombinationsMapToQtKeyCodes) {
    // The text often differs from the input because a code keeps no trace of the spelling: case
    // and spaces go, Option becomes Alt, Command, Super and CmdOrCtrl become Meta, and F024 is
    // F24. Numpad keys carry the keypad bit, so Ctrl+Numpad5 is 0x24000035 while the 5 of the top
    // row would be 0x04000035.
    const struct {
        const char* combination;
        int code;
        const char* text;
    } cases[] = {
        {"Ctrl+Alt+Space", kCtrl | kAlt | 0x20, "Ctrl+Alt+Space"},
        {"Alt+V", kAlt | 'V', "Alt+V"},
        {" alt + v ", kAlt | 'V', "Alt+V"},
        {"Option+Command+k", kAlt | kMeta | 'K', "Alt+Meta+K"},
        {"Shift+Super+Z", kShift | kMeta | 'Z', "Shift+Meta+Z"},
        {"CmdOrCtrl+7", kMeta | '7', "Meta+7"},
        {"Ctrl+0", kCtrl | '0', "Ctrl+0"},
        {"F1", 0x01000030, "F1"},
        {"Shift+F12", kShift | 0x0100003b, "Shift+F12"},
        {"F13", 0x0100003c, "F13"},
        {"F024", 0x01000047, "F24"},
        {"Ctrl+ArrowUp", kCtrl | 0x01000013, "Ctrl+Up"},
        {"Ctrl+PageDown", kCtrl | 0x01000017, "Ctrl+PgDown"},
        {"Alt+Enter", kAlt | 0x01000004, "Alt+Return"},
        {"Alt+Escape", kAlt | 0x01000000, "Alt+Esc"},
        {"Alt+Backquote", kAlt | '`', "Alt+`"},
        {"Alt+Quote", kAlt | '\'', "Alt+'"},
        {"Ctrl+Backslash", kCtrl | '\\', "Ctrl+\\"},
        {"Ctrl+Numpad5", kCtrl | kKeypad | '5', "Ctrl+Num+5"},
        {"Ctrl+NumpadEnter", kCtrl | kKeypad | 0x01000005, "Ctrl+Num+Enter"},
        {"Ctrl+NumpadAdd", kCtrl | kKeypad | '+', "Ctrl+Num++"},
        {"Alt+PrintScreen", kAlt | 0x01000009, "Alt+Print"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.combination);
        auto code = qt_key_code(c.combination);
        ASSERT_TRUE(code) << code.error().message;
        EXPECT_EQ(*code, c.code) << std::hex << *code;
        // Starts from the table's code, not the parsed one, so each direction is checked on its
        // own.
        EXPECT_EQ(qt_key_text(c.code), c.text);
    }
}

// Every key a combination may name has a Qt code: none is lost between the
// settings page and the desktop.
TEST(KGlobalAccelKeys, EveryKeyNameHasACode) {
    const char* names[] = {
        "Backquote", "Backslash", "BracketLeft", "BracketRight", "Comma", "Equal", "Minus", "Period",
        "Quote", "Semicolon", "Slash", "Backspace", "CapsLock", "Enter", "Space", "Tab", "Delete", "End",
        "Home", "Insert", "PageDown", "PageUp", "ArrowDown", "ArrowLeft", "ArrowRight", "ArrowUp", "NumLock",
        "PrintScreen", "ScrollLock", "Pause", "Escape", "Numpad0", "Numpad1", "Numpad2", "Numpad3", "Numpad4",
        "Numpad5", "Numpad6", "Numpad7", "Numpad8", "Numpad9", "NumpadAdd", "NumpadDecimal", "NumpadDivide",
        "NumpadEnter", "NumpadEqual", "NumpadMultiply", "NumpadSubtract",
    };
    // The named keys are joined by the letters, the digits and F1 to F24, which are simpler to
    // generate.
    std::vector<std::string> keys(std::begin(names), std::end(names));
    for (char c = 'A'; c <= 'Z'; ++c) keys.emplace_back(1, c);
    for (char c = '0'; c <= '9'; ++c) keys.emplace_back(1, c);
    for (int f = 1; f <= 24; ++f) keys.push_back("F" + std::to_string(f));
    std::vector<int> seen;
    for (const auto& key : keys) {
        SCOPED_TRACE(key);
        // The same modifier goes on each key, so two equal codes can only mean that two keys
        // clash. Digits and numpad digits differ by the keypad bit alone.
        auto code = qt_key_code("Ctrl+" + key);
        ASSERT_TRUE(code) << code.error().message;
        EXPECT_TRUE(qt_key_text(*code).has_value());
        // Looked up before the code is added, or each key would find itself.
        EXPECT_EQ(std::count(seen.begin(), seen.end(), *code), 0) << "two names, one code";
        seen.push_back(*code);
    }
}

TEST(KGlobalAccelKeys, UnreadableCombinationsAndUnknownCodesAreRefused) {
    // In turn: no key, an F without a number, two keys, an unknown modifier, and a function key
    // past F24.
    for (const char* text : {"Ctrl+", "Ctrl+Fn", "Ctrl+K+L", "Hyper+K", "Ctrl+F25"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(qt_key_code(text));
    }
    EXPECT_EQ(qt_key_text(kCtrl | 0x01000100), std::nullopt);  // a key we have no name for
    // A code without a key gives no text at all, not an empty string.
    EXPECT_EQ(qt_key_text(0), std::nullopt);
}

}  // namespace
}  // namespace desktop
