#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

namespace voxlane::shortcut::error {

// Which of the two global shortcuts a report is about.
enum class Role { Hotkey, PasteLast };

std::string_view json_text(Role role);  // "hotkey", "pasteLast"
std::string_view log_text(Role role);   // "Hotkey", "PasteLast"

// Each case carries the shortcut text as it was given.
struct NoModifier {
    std::string shortcut;
    bool operator==(const NoModifier&) const = default;
};
struct Invalid {
    std::string shortcut;
    std::string reason;
    bool operator==(const Invalid&) const = default;
};
struct Same {
    std::string shortcut;
    bool operator==(const Same&) const = default;
};
struct InUse {
    std::string shortcut;
    bool operator==(const InUse&) const = default;
};
struct Refused {
    std::string shortcut;
    std::string message;
    bool operator==(const Refused&) const = default;
};

// Why a shortcut cannot be used. Cases in this order: NoModifier, Invalid,
// Same, InUse, Refused.
struct ShortcutError {
    using Case = std::variant<NoModifier, Invalid, Same, InUse, Refused>;
    Case value;

    const std::string& shortcut() const;
    std::size_t index() const { return value.index(); }
    template <typename T>
    const T* get() const {
        return std::get_if<T>(&value);
    }
    bool operator==(const ShortcutError&) const = default;
};

// The display text; the shortcut in its readable form, except for Invalid.
std::string to_string(const ShortcutError& error);

}  // namespace voxlane::shortcut::error

template <>
struct fmt::formatter<voxlane::shortcut::error::ShortcutError> : fmt::formatter<std::string> {
    auto format(const voxlane::shortcut::error::ShortcutError& e, format_context& ctx) const {
        return fmt::formatter<std::string>::format(voxlane::shortcut::error::to_string(e), ctx);
    }
};
