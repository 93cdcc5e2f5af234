/*
 * Parses shortcut text such as "Ctrl+Shift+K" into an X modifier mask and the Linux input code of
 * one key. The text is split at each plus sign: the last part must name a key and the parts before
 * it must be modifiers. Words are compared without regard to ASCII case. Keys stand for places on
 * a US keyboard, so the result does not depend on the user's layout.
 */
#include "desktop/linux/x11_key_names.hpp"

#include <fmt/format.h>

#include <X11/X.h>

#include <array>
#include <optional>
#include <string>
#include <utility>

namespace desktop::x11 {

namespace {

// Changes A to Z only and ignores the locale, so that words match the same way under every
// language setting.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_word(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::string_view trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// The "cmdorctrl" spellings map to Mod4Mask like "cmd", not to ControlMask. A word not listed
// gives nothing, and the parser then rejects the whole text.
std::optional<unsigned int> modifier_mask(std::string_view word) {
    static constexpr std::array<std::pair<std::string_view, unsigned int>, 13> words{{
        {"alt", Mod1Mask},
        {"option", Mod1Mask},
        {"ctrl", ControlMask},
        {"control", ControlMask},
        {"shift", ShiftMask},
        {"cmd", Mod4Mask},
        {"command", Mod4Mask},
        {"meta", Mod4Mask},
        {"super", Mod4Mask},
        {"cmdorctrl", Mod4Mask},
        {"cmdorcontrol", Mod4Mask},
        {"commandorctrl", Mod4Mask},
        {"commandorcontrol", Mod4Mask},
    }};
    for (const auto& [w, mask] : words) {
        if (same_word(word, w)) return mask;
    }
    return std::nullopt;
}

// The code is the kernel's number for the key, not an X keycode. The flag is true for letters and
// punctuation, whose label is looked up in the layout, and false for digits and the other keys,
// which keep their names.
struct PhysicalKey {
    unsigned int evdev;
    bool character;
};

// Linux input codes of the keys: letters and digits by their place on a US
// keyboard, F1 to F24 (F11 and F12 and F13 on are not in a row with F1).
std::optional<PhysicalKey> function_key(std::string_view key) {
    if (key.size() < 2 || lower(key[0]) != 'f') return std::nullopt;
    std::string_view digits = key.substr(1);
    if (digits[0] == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    unsigned value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Checked after each digit, so a long row of digits cannot overflow the value. Leading
        // zeros are accepted: "F05" is F5.
        if (value > 255) return std::nullopt;
    }
    if (value < 1 || value > 24) return std::nullopt;
    // The codes come in three runs: F1 to F10 are 59 to 68, F11 and F12 are 87 and 88, and F13 to
    // F24 are 183 to 194.
    if (value <= 10) return PhysicalKey{58 + value, false};
    if (value <= 12) return PhysicalKey{76 + value, false};
    return PhysicalKey{170 + value, false};
}

std::optional<PhysicalKey> letter_or_digit(char c) {
    // Letters in the order A to Z, as Linux numbers them.
    static constexpr std::array<unsigned int, 26> letters{30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                                          49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
    c = lower(c);
    if (c >= 'a' && c <= 'z') return PhysicalKey{letters[static_cast<std::size_t>(c - 'a')], true};
    // Zero sits after nine in the digit row, so it has the highest code: '1' gives 2, '9' gives 10
    // and '0' gives 11.
    if (c == '0') return PhysicalKey{11, false};
    if (c >= '1' && c <= '9') return PhysicalKey{static_cast<unsigned>(c - '1') + 2, false};
    return std::nullopt;
}

std::optional<PhysicalKey> named_key(std::string_view key) {
    struct Named {
        std::string_view name;
        unsigned int evdev;
        bool character;
    };
    static constexpr std::array<Named, 48> names{{
        {"Backquote", 41, true},      {"Backslash", 43, true},     {"BracketLeft", 26, true},
        {"BracketRight", 27, true},   {"Comma", 51, true},         {"Equal", 13, true},
        {"Minus", 12, true},          {"Period", 52, true},        {"Quote", 40, true},
        {"Semicolon", 39, true},      {"Slash", 53, true},         {"Backspace", 14, false},
        {"CapsLock", 58, false},      {"Enter", 28, false},        {"Space", 57, false},
        {"Tab", 15, false},           {"Delete", 111, false},      {"End", 107, false},
        {"Home", 102, false},         {"Insert", 110, false},      {"PageDown", 109, false},
        {"PageUp", 104, false},       {"ArrowDown", 108, false},   {"ArrowLeft", 105, false},
        {"ArrowRight", 106, false},   {"ArrowUp", 103, false},     {"NumLock", 69, false},
        {"PrintScreen", 99, false},   {"ScrollLock", 70, false},   {"Pause", 119, false},
        {"Escape", 1, false},         {"Numpad0", 82, false},      {"Numpad1", 79, false},
        {"Numpad2", 80, false},       {"Numpad3", 81, false},      {"Numpad4", 75, false},
        {"Numpad5", 76, false},       {"Numpad6", 77, false},      {"Numpad7", 71, false},
        {"Numpad8", 72, false},       {"Numpad9", 73, false},      {"NumpadAdd", 78, false},
        {"NumpadDecimal", 83, false}, {"NumpadDivide", 98, false}, {"NumpadEnter", 96, false},
        {"NumpadEqual", 117, false},  {"NumpadMultiply", 55, false}, {"NumpadSubtract", 74, false},
    }};
    // One character can only be a letter or digit, so "F" is the letter and not a function key.
    // Punctuation has to be spelled out: "Comma" is found, "," is not.
    if (key.size() == 1) return letter_or_digit(key[0]);
    if (auto f = function_key(key)) return f;
    for (const auto& named : names) {
        if (same_word(key, named.name)) return PhysicalKey{named.evdev, named.character};
    }
    return std::nullopt;
}

}  // namespace

// Gives either a complete combination or an error that quotes the text, never a partly filled
// result. "Ctrl+Shift+K" yields ControlMask | ShiftMask, code 37 and a true character flag. A
// modifier alone, such as "Ctrl", fails as an unknown key, because the last part is looked up
// among the keys only.
tl::expected<KeyCombination, Error> parse_key_combination(std::string_view text) {
    KeyCombination combination;
    std::size_t start = 0;
    while (true) {
        const std::size_t plus = text.find('+', start);
        const bool last = plus == std::string_view::npos;
        const std::string_view part = trim(text.substr(start, last ? std::string_view::npos : plus - start));
        // Catches empty text, "Ctrl+" and "Ctrl++K". The plus sign only separates parts, so it
        // cannot name a key itself.
        if (part.empty()) return tl::unexpected(Error{fmt::format("{} is no shortcut: an empty part", text)});
        if (last) {
            const auto key = named_key(part);
            if (!key) return tl::unexpected(Error{fmt::format("{} is no shortcut: unknown key {}", text, part)});
            combination.key = key->evdev;
            combination.character = key->character;
            return combination;
        }
        // A key before the last part is no modifier word, so "A+B" ends here.
        const auto mask = modifier_mask(part);
        if (!mask) return tl::unexpected(Error{fmt::format("{} is no shortcut: one key only, after the modifiers", text)});
        // Combining with "or" makes order and duplicates harmless: "Ctrl+Control+K" equals
        // "Ctrl+K".
        combination.modifiers |= *mask;
        start = plus + 1;
    }
}

}  // namespace desktop::x11
