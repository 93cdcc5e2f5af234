#include "desktop/linux/x11_key_names.hpp"

#include <fmt/format.h>

#include <X11/X.h>
#include <X11/keysym.h>

#include <array>
#include <optional>
#include <string>
#include <utility>

namespace desktop::x11 {

namespace {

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

// "F1" to "F24"; the number may carry one "+" and leading zeros.
std::optional<unsigned long> function_key(std::string_view key) {
    if (key.size() < 2 || lower(key[0]) != 'f') return std::nullopt;
    std::string_view digits = key.substr(1);
    if (digits[0] == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    unsigned value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 255) return std::nullopt;
    }
    if (value < 1 || value > 24) return std::nullopt;
    return XK_F1 + (value - 1);
}

std::optional<unsigned long> named_key(std::string_view key) {
    static constexpr std::array<std::pair<std::string_view, unsigned long>, 48> names{{
        {"Backquote", XK_grave},         {"Backslash", XK_backslash},     {"BracketLeft", XK_bracketleft},
        {"BracketRight", XK_bracketright}, {"Comma", XK_comma},           {"Equal", XK_equal},
        {"Minus", XK_minus},             {"Period", XK_period},           {"Quote", XK_apostrophe},
        {"Semicolon", XK_semicolon},     {"Slash", XK_slash},             {"Backspace", XK_BackSpace},
        {"CapsLock", XK_Caps_Lock},      {"Enter", XK_Return},            {"Space", XK_space},
        {"Tab", XK_Tab},                 {"Delete", XK_Delete},           {"End", XK_End},
        {"Home", XK_Home},               {"Insert", XK_Insert},           {"PageDown", XK_Next},
        {"PageUp", XK_Prior},            {"ArrowDown", XK_Down},          {"ArrowLeft", XK_Left},
        {"ArrowRight", XK_Right},        {"ArrowUp", XK_Up},              {"NumLock", XK_Num_Lock},
        {"PrintScreen", XK_Print},       {"ScrollLock", XK_Scroll_Lock},  {"Pause", XK_Pause},
        {"Escape", XK_Escape},           {"Numpad0", XK_KP_0},            {"Numpad1", XK_KP_1},
        {"Numpad2", XK_KP_2},            {"Numpad3", XK_KP_3},            {"Numpad4", XK_KP_4},
        {"Numpad5", XK_KP_5},            {"Numpad6", XK_KP_6},            {"Numpad7", XK_KP_7},
        {"Numpad8", XK_KP_8},            {"Numpad9", XK_KP_9},            {"NumpadAdd", XK_KP_Add},
        {"NumpadDecimal", XK_KP_Decimal}, {"NumpadDivide", XK_KP_Divide}, {"NumpadEnter", XK_KP_Enter},
        {"NumpadEqual", XK_KP_Equal},    {"NumpadMultiply", XK_KP_Multiply}, {"NumpadSubtract", XK_KP_Subtract},
    }};
    if (key.size() == 1) {
        const char c = lower(key[0]);
        if (c >= 'a' && c <= 'z') return XK_a + static_cast<unsigned long>(c - 'a');
        if (c >= '0' && c <= '9') return XK_0 + static_cast<unsigned long>(c - '0');
        return std::nullopt;
    }
    if (auto f = function_key(key)) return f;
    for (const auto& [name, sym] : names) {
        if (same_word(key, name)) return sym;
    }
    return std::nullopt;
}

}  // namespace

tl::expected<KeyCombination, Error> parse_key_combination(std::string_view text) {
    KeyCombination combination;
    std::size_t start = 0;
    while (true) {
        const std::size_t plus = text.find('+', start);
        const bool last = plus == std::string_view::npos;
        const std::string_view part = trim(text.substr(start, last ? std::string_view::npos : plus - start));
        if (part.empty()) return tl::unexpected(Error{fmt::format("{} is no shortcut: an empty part", text)});
        if (last) {
            const auto sym = named_key(part);
            if (!sym) return tl::unexpected(Error{fmt::format("{} is no shortcut: unknown key {}", text, part)});
            combination.keysym = *sym;
            return combination;
        }
        const auto mask = modifier_mask(part);
        if (!mask) return tl::unexpected(Error{fmt::format("{} is no shortcut: one key only, after the modifiers", text)});
        combination.modifiers |= *mask;
        start = plus + 1;
    }
}

}  // namespace desktop::x11
