/*
 * Turns JSON values into two enumerations and the config record. The enumerations share
 * read_variant, which searches a table of names and words the refusal; the config is left to its
 * own reader. Args then puts the key and the command in front of the reason.
 */
#include "commands/arg_types.hpp"

#include <fmt/format.h>

namespace voxlane::commands {

namespace {

// Replaces the JSON library's own names for numbers, arrays and objects. The integer test also
// holds for unsigned values.
std::string_view type_name(const Json& value) {
    if (value.is_number_integer()) return "integer";
    if (value.is_number_float()) return "floating point number";
    if (value.is_array()) return "sequence";
    if (value.is_object()) return "map";
    return value.type_name();
}

// The enumeration's value from its JSON name; the reader's message otherwise.
template <typename E, std::size_t N>
tl::expected<E, std::string> read_variant(const Json& value, const std::pair<std::string_view, E> (&variants)[N]) {
    std::string expected;
    for (std::size_t i = 0; i < N; ++i) {
        // Two names give "`hotkey` or `pasteLast`"; three would give "`a`, `b` or `c`".
        expected += fmt::format("{}`{}`", i == 0 ? "" : (i + 1 == N ? " or " : ", "), variants[i].first);
    }
    if (!value.is_string()) {
        return tl::make_unexpected(fmt::format("invalid type: {}, expected one of {}",
                                               type_name(value), expected));
    }
    // get_ref throws on any other type, so the string check has to come first. The match is exact:
    // "pastelast" is an unknown variant.
    const auto& text = value.get_ref<const std::string&>();
    for (const auto& [name, variant] : variants) {
        if (name == text) return variant;
    }
    return tl::make_unexpected(fmt::format("unknown variant `{}`, expected {}", text, expected));
}

}  // namespace

tl::expected<shortcut::error::Role, std::string> ArgReader<shortcut::error::Role>::read(const Json& value) {
    using shortcut::error::Role;
    // The table's length is deduced, so an added entry is both accepted and named in the refusals.
    static constexpr std::pair<std::string_view, Role> variants[] = {{"hotkey", Role::Hotkey},
                                                                     {"pasteLast", Role::PasteLast}};
    return read_variant(value, variants);
}

tl::expected<voxlane_permissions::permission::Permission, std::string>
ArgReader<voxlane_permissions::permission::Permission>::read(const Json& value) {
    using voxlane_permissions::permission::Permission;
    static constexpr std::pair<std::string_view, Permission> variants[] = {
        {"microphone", Permission::Microphone}, {"accessibility", Permission::Accessibility}};
    return read_variant(value, variants);
}

tl::expected<ipc::config::Config, std::string> ArgReader<ipc::config::Config>::read(const Json& value) {
    return ipc::config::Config::read(value);
}

}  // namespace voxlane::commands
