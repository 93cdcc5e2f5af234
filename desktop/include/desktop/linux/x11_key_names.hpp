#pragma once

#include "desktop/error.hpp"

#include <tl/expected.hpp>

#include <string_view>

namespace desktop::x11 {

// A combination as X11 knows it: a modifier mask (ShiftMask, ControlMask,
// Mod1Mask for Alt/Option, Mod4Mask for Super/Command) and a key sym.
struct KeyCombination {
    unsigned int modifiers = 0;
    unsigned long keysym = 0;
    bool operator==(const KeyCombination&) const = default;
};

// Reads a combination text such as "Alt+Space" or "Ctrl+Shift+K": modifier
// words, then one key name (letters, digits, F1 to F24 and the named keys
// the settings page records, such as "Space", "ArrowUp" or "NumpadAdd"),
// compared without regard to letter case.
tl::expected<KeyCombination, Error> parse_key_combination(std::string_view text);

}  // namespace desktop::x11
