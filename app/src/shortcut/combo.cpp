#include "shortcut/combo.hpp"

#include "strings/white_space.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

namespace voxlane::shortcut::combo {

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace

std::optional<Modifier> modifier_of(std::string_view word) {
    static constexpr std::array<std::pair<std::string_view, Modifier>, 13> words{{
        {"alt", Modifier::Option},
        {"option", Modifier::Option},
        {"ctrl", Modifier::Control},
        {"control", Modifier::Control},
        {"shift", Modifier::Shift},
        {"cmd", Modifier::Command},
        {"command", Modifier::Command},
        {"meta", Modifier::Command},
        {"super", Modifier::Command},
        {"cmdorctrl", Modifier::Command},
        {"cmdorcontrol", Modifier::Command},
        {"commandorctrl", Modifier::Command},
        {"commandorcontrol", Modifier::Command},
    }};
    for (const auto& [w, m] : words) {
        if (equal_ignoring_ascii_case(word, w)) return m;
    }
    return std::nullopt;
}

namespace {

// "F1" to "F24"; the number reads like an unsigned byte (one leading "+",
// leading zeros).
bool is_function_key(std::string_view key) {
    if (key.empty() || ascii_lower(key[0]) != 'f') return false;
    std::string_view digits = key.substr(1);
    if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
    if (digits.empty()) return false;
    unsigned value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 255) return false;
    }
    return value >= 1 && value <= 24;
}

error::ShortcutError invalid(std::string_view text, std::string reason) {
    return error::ShortcutError{error::Invalid{std::string(text), std::move(reason)}};
}

}  // namespace

std::string_view name(Modifier modifier) {
    switch (modifier) {
        case Modifier::Option: return "Alt";
        case Modifier::Control: return "Ctrl";
        case Modifier::Shift: return "Shift";
        case Modifier::Command: return "Super";
    }
    return "";
}

tl::expected<Combo, error::ShortcutError> Combo::parse(std::string_view text) {
    Combo combo;
    bool have_key = false;
    std::size_t start = 0;
    while (true) {
        const std::size_t plus = text.find('+', start);
        const bool last = plus == std::string_view::npos;
        const std::string_view part =
            strings::trim_white_space(text.substr(start, last ? std::string_view::npos : plus - start));
        if (part.empty()) return tl::unexpected(invalid(text, "an empty part"));
        if (have_key) return tl::unexpected(invalid(text, "one key only, after the modifiers"));
        if (const auto m = modifier_of(part)) {
            if (std::find(combo.modifiers.begin(), combo.modifiers.end(), *m) != combo.modifiers.end()) {
                return tl::unexpected(invalid(text, "a modifier twice"));
            }
            combo.modifiers.push_back(*m);
            if (last) return tl::unexpected(invalid(text, "no key besides the modifiers"));
        } else {
            combo.key = std::string(part);
            have_key = true;
        }
        if (last) break;
        start = plus + 1;
    }
    const bool has_real_modifier = std::any_of(combo.modifiers.begin(), combo.modifiers.end(),
                                               [](Modifier m) { return m != Modifier::Shift; });
    if (!is_function_key(combo.key) && !has_real_modifier) {
        return tl::unexpected(error::ShortcutError{error::NoModifier{std::string(text)}});
    }
    return combo;
}

bool same(std::string_view a, std::string_view b) {
    const auto ca = Combo::parse(a);
    const auto cb = Combo::parse(b);
    if (!ca || !cb) return a == b;
    if (!equal_ignoring_ascii_case(ca->key, cb->key)) return false;
    if (ca->modifiers.size() != cb->modifiers.size()) return false;
    return std::all_of(ca->modifiers.begin(), ca->modifiers.end(), [&](Modifier m) {
        return std::find(cb->modifiers.begin(), cb->modifiers.end(), m) != cb->modifiers.end();
    });
}

std::string readable(std::string_view text) {
    const auto combo = Combo::parse(text);
    if (!combo) return std::string(text);
    std::string out;
    for (Modifier m : combo->modifiers) {
        out += name(m);
        out += '+';
    }
    out += combo->key;
    return out;
}

}  // namespace voxlane::shortcut::combo
