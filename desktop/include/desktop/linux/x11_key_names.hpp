#pragma once

#include "desktop/error.hpp"

#include <tl/expected.hpp>

#include <string>
#include <string_view>

typedef struct _XDisplay Display;

namespace desktop::x11 {

// A combination as X11 knows it: a modifier mask (ShiftMask, ControlMask,
// Mod1Mask for Alt/Option, Mod4Mask for Super/Command) and a physical key,
// as its Linux input (evdev) code. Key names name the key at that place on
// a US keyboard, whatever the layout prints on it: "Z" is the key right of
// the left Shift key, which a German layout labels Y.
struct KeyCombination {
    unsigned int modifiers = 0;
    unsigned int key = 0;
    // The layout decides what the key prints (letters, digits, punctuation).
    bool character = false;
    bool operator==(const KeyCombination&) const = default;
};

// Reads a combination text such as "Alt+Space" or "Ctrl+Shift+K": modifier
// words, then one key name (letters, digits, F1 to F24 and the named keys
// the settings page records, such as "Space", "ArrowUp" or "NumpadAdd"),
// compared without regard to letter case.
tl::expected<KeyCombination, Error> parse_key_combination(std::string_view text);

// The X server's key code of a physical key.
constexpr unsigned int keycode_of(unsigned int evdev_key) { return evdev_key + 8; }

// What the display's current layout (its active group) prints on the key of
// a key name: "Y" for "Z" on a German layout, "A" for "Q" on a French one.
// Keys without a character of their own (Space, F5, ArrowUp), digits, and
// keys whose symbol has no printable form keep their name.
std::string key_label(Display* display, std::string_view key_name);

}  // namespace desktop::x11
