#include "settings/update_error.hpp"

namespace voxlane::settings {

std::string to_string(const UpdateError& error) {
    return std::visit(
        [](const auto& e) -> std::string {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, shortcut::error::ShortcutError>) {
                return shortcut::error::to_string(e);
            } else if constexpr (std::is_same_v<T, voxlane_core::Error>) {
                return voxlane_core::to_string(e);
            } else if constexpr (std::is_same_v<T, LoginRefused>) {
                return fmt::format("open at login: {}", e.message);
            } else {
                return store::to_string(e);
            }
        },
        error.value);
}

}  // namespace voxlane::settings
