#include "shortcut/error.hpp"

#include "shortcut/combo.hpp"
#include "strings/excerpt.hpp"

namespace voxlane::shortcut::error {

std::string_view json_text(Role role) { return role == Role::Hotkey ? "hotkey" : "pasteLast"; }

std::string_view log_text(Role role) { return role == Role::Hotkey ? "Hotkey" : "PasteLast"; }

const std::string& ShortcutError::shortcut() const {
    return std::visit([](const auto& e) -> const std::string& { return e.shortcut; }, value);
}

namespace {

// The shortcut text comes from the page: only its start is quoted.
std::string readable(const std::string& shortcut) { return strings::excerpt(combo::readable(strings::excerpt(shortcut))); }

}  // namespace

std::string to_string(const ShortcutError& error) {
    struct Text {
        std::string operator()(const NoModifier& e) const {
            return fmt::format("{} needs a modifier such as Ctrl, Alt or Super", readable(e.shortcut));
        }
        std::string operator()(const Invalid& e) const { return fmt::format("{} is no shortcut: {}", strings::excerpt(e.shortcut), e.reason); }
        std::string operator()(const Same& e) const {
            return fmt::format("{} is already voxlane's other shortcut", readable(e.shortcut));
        }
        std::string operator()(const InUse& e) const { return fmt::format("{} is in use", readable(e.shortcut)); }
        std::string operator()(const Refused& e) const {
            return fmt::format("{} was refused: {}", readable(e.shortcut), e.message);
        }
    };
    return std::visit(Text{}, error.value);
}

}  // namespace voxlane::shortcut::error
