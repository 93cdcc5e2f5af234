#include "shortcut/error.hpp"

#include "shortcut/combo.hpp"

namespace voxlane::shortcut::error {

std::string_view json_text(Role role) { return role == Role::Hotkey ? "hotkey" : "pasteLast"; }

std::string_view log_text(Role role) { return role == Role::Hotkey ? "Hotkey" : "PasteLast"; }

const std::string& ShortcutError::shortcut() const {
    return std::visit([](const auto& e) -> const std::string& { return e.shortcut; }, value);
}

std::string to_string(const ShortcutError& error) {
    struct Text {
        std::string operator()(const NoModifier& e) const {
            return fmt::format("{} needs a modifier such as Ctrl, Alt or Super", combo::readable(e.shortcut));
        }
        std::string operator()(const Invalid& e) const { return fmt::format("{} is no shortcut: {}", e.shortcut, e.reason); }
        std::string operator()(const Same& e) const {
            return fmt::format("{} is already voxlane's other shortcut", combo::readable(e.shortcut));
        }
        std::string operator()(const InUse& e) const { return fmt::format("{} is in use", combo::readable(e.shortcut)); }
        std::string operator()(const Refused& e) const {
            return fmt::format("{} was refused: {}", combo::readable(e.shortcut), e.message);
        }
    };
    return std::visit(Text{}, error.value);
}

}  // namespace voxlane::shortcut::error
