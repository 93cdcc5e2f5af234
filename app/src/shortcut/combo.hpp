#pragma once

#include "shortcut/error.hpp"

#include <tl/expected.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voxlane::shortcut::combo {

enum class Modifier { Option, Control, Shift, Command };

// The names the keys carry on a PC keyboard: "Alt", "Ctrl", "Shift", "Super".
std::string_view name(Modifier modifier);
// The modifier a word names ("alt", "Option", "cmd", ...), letter case ignored.
std::optional<Modifier> modifier_of(std::string_view word);

// A shortcut read from its text, such as "Alt+Space".
struct Combo {
    std::vector<Modifier> modifiers;  // as written, no repeats
    std::string key;                  // trimmed, letter case kept

    static tl::expected<Combo, error::ShortcutError> parse(std::string_view text);

    bool operator==(const Combo&) const = default;
};

// Whether two shortcut texts name the same combination; texts that do not
// parse are the same only when identical.
bool same(std::string_view a, std::string_view b);

// The text with the modifiers' names, or the text itself when it does not parse.
std::string readable(std::string_view text);

}  // namespace voxlane::shortcut::combo
